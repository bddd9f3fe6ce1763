#pragma once
#include <QColor>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "Models/MemoryStats.h"
#include "Models/ProcessSnapshot.h"

class QLabel;
class QVBoxLayout;

namespace vtl {

class ElidedLabel;
class ProminentButton;

// The banner shown while the system reports memory pressure: a warning symbol, the level, a
// button that gives this program's free memory back to the system and, by kind, the advice
// for the level (memory page) or the user's largest processes (overview). It starts no purge.
class PressureBanner : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { overview, memoryPage };

    PressureBanner(Kind kind, std::function<void()> onRelieve, QWidget* parent = nullptr);

    // "exclamationmark.triangle.fill" when critical, else "exclamationmark.circle".
    static const char* symbolName(MemoryStats::Pressure level);
    // Orange for warning, red for critical (green for normal, which shows no banner).
    static QColor tint(MemoryStats::Pressure level);
    // "Memory pressure: Warning", in the interface language.
    static std::string title(MemoryStats::Pressure level);

    // Re-reads the texts in the interface language too.
    void setLevel(MemoryStats::Pressure level);
    MemoryStats::Pressure level() const { return level_; }
    // Only the overview lists processes; an empty list hides the block.
    void setTargets(const std::vector<ProcessSnapshot>& targets);
    ProminentButton* reliefButton() const { return button_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct TargetRow {
        QWidget* widget = nullptr;
        ElidedLabel* name = nullptr;
        QLabel* size = nullptr;
    };

    Kind kind_;
    MemoryStats::Pressure level_ = MemoryStats::Pressure::normal;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* advice_ = nullptr;
    ProminentButton* button_ = nullptr;
    QWidget* targets_ = nullptr;
    QLabel* targetsHeader_ = nullptr;
    QVBoxLayout* targetRows_ = nullptr;
    std::vector<TargetRow> rows_;
};

}  // namespace vtl

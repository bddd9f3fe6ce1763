#pragma once
#include <QColor>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "Models/HogReport.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/WhileShown.h"
#include "platform/observe/Cancellable.h"

class QLabel;
class QVBoxLayout;

namespace vtl {

class ElidedLabel;
class MetricsCoordinator;

// The background processes the hog detector reports, each with a severity mark, its active
// time, its peak and its average CPU share; a short note while there is none. It has no
// actions and keeps nothing: while on screen it follows the detector's list; off screen it
// does not listen.
class HogPanel : public QWidget {
    Q_OBJECT
  public:
    struct Severity {
        const char* symbol;
        QColor color;
    };

    explicit HogPanel(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~HogPanel() override;

    // Red for two full cores at one observation or 15 minutes of activity, orange from
    // 5 minutes, otherwise the plain circle.
    static Severity severity(const HogReport& report);
    // "14 min · peak 123%": minutes and peak cut toward zero, never rounded.
    static std::string subtitle(const HogReport& report);
    // "16%": the average rounded.
    static std::string averageText(const HogReport& report);

    void refresh();
    bool isObserving() const { return whileShown_.isObserving(); }
    int rowCount() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Row {
        QWidget* widget = nullptr;
        QLabel* symbol = nullptr;
        ElidedLabel* name = nullptr;
        QLabel* subtitle = nullptr;
        QLabel* average = nullptr;
    };
    Row makeRow();

    MetricsCoordinator& coordinator_;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* note_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
    WhileShown whileShown_;
};

}  // namespace vtl

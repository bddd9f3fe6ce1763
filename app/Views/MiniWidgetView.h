#pragma once
#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

#include "Views/AccessibleFigure.h"
#include "Views/WhileShown.h"
#include "platform/async/Clock.h"
#include "platform/observe/Cancellable.h"

namespace vtl {

class MetricsCoordinator;

// The mini widget's card: "Live" with the time of the newest reading, then CPU, the P and E
// chips with the core counts, GPU, RAM and the CPU temperature. It redraws from the
// coordinator while it is on screen, and only when a shown text changed. A screen reader reads
// it as a group named "Live" whose description holds every figure it shows, as it shows them.
class MiniWidgetView : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr int kCardWidth = 220;
    static constexpr int kCornerRadius = 10;

    // What the card shows, as texts.
    struct Content {
        struct Chips {
            std::string p;
            std::optional<std::string> e;  // absent without E cores
            std::string counts;            // "4P · 6E"
            bool operator==(const Chips&) const = default;
        };
        std::string timestamp;  // "HH:mm:ss", local time
        std::string cpu;
        std::optional<Chips> chips;      // only with a known core layout
        std::optional<std::string> gpu;  // only while a GPU is available
        std::string ram;
        std::string cpuTemp;
        bool operator==(const Content&) const = default;
    };
    static Content content(const MetricsCoordinator& coordinator, WallTime now);

    // `shadowMargin` leaves room round the card for its shadow (0 without a compositor).
    MiniWidgetView(MetricsCoordinator& coordinator, const Clock& clock, int shadowMargin, QWidget* parent = nullptr);
    ~MiniWidgetView() override;

    const Content& shown() const { return content_; }
    // Re-reads the coordinator; repaints when a text changed.
    void refresh();
    // The card's rectangle inside the view.
    QRect cardRect() const;
    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
    QString accessibleFigureName() const override;
    // "CPU 12%, P 20%, E 5%, 4P · 6E, GPU 3%, RAM 61%, CPU Temp 48°C, 14:03:07".
    QString accessibleFigureDescription() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Where each row of the card is drawn (a row not shown is empty).
    struct Rows {
        QRect header, cpu, chips, gpu, ram, cpuTemp;
    };
    int cardHeight() const;
    Rows rows() const;
    const QImage& background();

    MetricsCoordinator& coordinator_;
    const Clock& clock_;
    int shadowMargin_;
    Content content_;
    QImage background_;  // the card and its shadow, drawn once per size
    WhileShown whileShown_;
};

}  // namespace vtl

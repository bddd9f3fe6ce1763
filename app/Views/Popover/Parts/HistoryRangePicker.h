#pragma once
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "Models/DisplayPreferences.h"
#include "Views/AccessibleFigure.h"
#include "platform/observe/Published.h"

namespace vtl {

// The segmented control that chooses the time window of the history charts. It shows the
// value its binding reads and writes a chosen segment through the binding; bound to the
// settings, one choice changes every chart at once.
class HistoryRangePicker : public QWidget, public AccessibleSegments {
    Q_OBJECT
  public:
    using Range = DisplayPreferences::HistoryRange;
    struct Binding {
        std::function<Range()> get;
        std::function<void(Range)> set;
    };

    static constexpr int kHeight = 22;
    static constexpr const char* kTitle = "History range";

    explicit HistoryRangePicker(Binding selection, QWidget* parent = nullptr);

    // A binding to the `historyRange` field of the settings; only a different range is written.
    static Binding bindingTo(Published<DisplayPreferences>& preferences);

    Range selection() const { return selection_.get(); }
    // What a click on the segment of `range` does.
    void choose(Range range);
    // Repaints when the binding's value is no longer the one drawn (changed elsewhere); a page
    // calls it on each refresh, which then costs nothing.
    void sync();

    // The four ranges in segment order, and their labels "60s", "5m", "15m", "1h".
    static const std::array<Range, 4>& segments();
    static std::string_view segmentLabel(Range range);
    QRectF segmentRect(std::size_t index) const;

    QSize sizeHint() const override { return {240, kHeight}; }

    // "History range", with a tab for each range.
    int segmentCount() const override { return int(segments().size()); }
    QString segmentText(int index) const override;
    int chosenSegment() const override;
    QRect segmentArea(int index) const override { return segmentRect(std::size_t(index)).toAlignedRect(); }
    void chooseSegment(int index) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left and Right step through the ranges, Home and End take the first and the last; none of
    // them reaches the page, which would scroll the control away.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    Binding selection_;
    std::optional<Range> drawn_;
};

}  // namespace vtl

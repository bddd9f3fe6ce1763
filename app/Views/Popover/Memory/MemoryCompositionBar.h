#pragma once
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "Views/AccessibleFigure.h"

namespace vtl {

// How the physical memory is divided: one capsule in which wired, active, compressed, inactive
// and free memory each take their share of the total. The parts need not add up to the total:
// a shortfall shows the track, an excess is cut at the bar's end. The memory page's grid uses
// the same tints as its swatches, so bar and grid read as one legend.
class MemoryCompositionBar : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    // One element, named by accessibilityDescription().
    QAccessible::Role accessibleRole() const override { return QAccessible::Chart; }

    struct Parts {
        std::uint64_t wired = 0;
        std::uint64_t active = 0;
        std::uint64_t compressed = 0;
        std::uint64_t inactive = 0;
        std::uint64_t free = 0;
        std::uint64_t total = 0;
        bool operator==(const Parts&) const = default;
    };
    struct Segment {
        double fraction = 0;  // the part's share of the total, neither clamped nor scaled
        QColor tint;
        bool operator==(const Segment&) const = default;
    };
    struct Tints {
        QColor wired, active, compressed, inactive, free;
    };

    explicit MemoryCompositionBar(QWidget* parent = nullptr);

    static const Tints& segmentTints();
    // The parts in the order wired, active, compressed, inactive, free; a part of 0 bytes
    // has no segment; nothing at all when the total is 0.
    static std::vector<Segment> segments(const Parts& parts);
    // The spoken summary, the same German text in every language.
    static std::string accessibilityDescription(const Parts& parts);
    // A segment's length in a bar `width` wide; 0 when negative or not a number.
    static double segmentWidth(double fraction, double width);

    void setParts(const Parts& parts);
    const Parts& parts() const { return parts_; }

    QSize sizeHint() const override { return {200, 12}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Parts parts_;
};

}  // namespace vtl

#include "platform/qt/DesktopLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vtl::DesktopLayout;
using vtl::Monitor;
using vtl::ReservedArea;

ReservedArea hint(std::vector<uint32_t> values, QSize root = {1600, 1000}) {
    return *ReservedArea::fromHint(values, root);
}

// Strut values count from the root window's edges; a band reaches a monitor only where it
// crosses it.
TEST(DesktopLayout, TheStripMonitorLosesOnlyTheBandsThatReachIt) {
    const QRect left(0, 0, 1000, 1000), right(1000, 200, 600, 800);
    struct Case {
        std::string name;
        std::vector<Monitor> monitors;
        std::vector<ReservedArea> reserved;
        QRect monitor, available;
    };
    const QRect whole(0, 0, 1600, 1000);
    const std::vector<Case> cases = {
        {"nothing reserved", {}, {}, whole, whole},
        {"a panel across the top",
         {{whole, true}},
         {hint({0, 0, 27, 0, 0, 0, 0, 0, 0, 1599, 0, 0})},
         whole,
         QRect(0, 27, 1600, 973)},
        {"the older hint spans the whole edge", {{whole, true}}, {hint({0, 0, 36, 0})}, whole, QRect(0, 36, 1600, 964)},
        {"the tallest of two panels",
         {{whole, true}},
         {hint({0, 0, 27, 0, 0, 0, 0, 0, 0, 799, 0, 0}), hint({0, 0, 40, 0, 0, 0, 0, 0, 800, 1599, 0, 0})},
         whole,
         QRect(0, 40, 1600, 960)},
        {"a panel on the other monitor",
         {{left, false}, {right, true}},
         {hint({0, 0, 24, 0, 0, 0, 0, 0, 0, 999, 0, 0})},
         right,
         right},
        {"a panel on the lower primary, counted from the root's top",
         {{left, false}, {right, true}},
         {hint({0, 0, 230, 0, 0, 0, 0, 0, 1000, 1599, 0, 0})},
         right,
         QRect(1000, 230, 600, 770)},
        {"no primary: the first monitor",
         {{left, false}, {right, false}},
         {hint({0, 0, 30, 0, 0, 0, 0, 0, 0, 999, 0, 0})},
         left,
         QRect(0, 30, 1000, 970)},
        {"a panel at the right edge",
         {{whole, true}},
         {hint({0, 50, 0, 0, 0, 0, 0, 999, 0, 0, 0, 0})},
         whole,
         QRect(0, 0, 1550, 1000)},
        {"a reservation taller than the monitor is not believed",
         {{whole, true}},
         {hint({0, 0, 5000, 0, 0, 0, 0, 0, 0, 1599, 0, 0})},
         whole,
         whole},
    };
    for (const Case& c : cases) {
        DesktopLayout layout{QSize(1600, 1000), c.monitors, c.reserved, {}};
        ASSERT_EQ(layout.stripMonitor(), c.monitor) << c.name;
        EXPECT_EQ(layout.availableArea(*layout.stripMonitor()), c.available) << c.name;
    }
}

TEST(DesktopLayout, TheStripReservesFromTheRootTopOverItsOwnWidthOnly) {
    const auto r = vtl::topReservation(QRect(1400, 200, 200, 24));
    EXPECT_EQ(r.partialHint(), (std::array<uint32_t, 12>{0, 0, 224, 0, 0, 0, 0, 0, 1400, 1599, 0, 0}));
    EXPECT_FALSE(ReservedArea::fromHint({0, 0, 24}, QSize(1600, 1000)));
    EXPECT_FALSE(ReservedArea::fromHint({}, QSize(1600, 1000)));
}

// A panel told to keep no room still covers the top of the free area: the strip goes below it
// as it would below a reservation, also where it lies below another panel; a dock elsewhere (a
// side dock, one lower down, one on another monitor) is left alone.
TEST(DesktopLayout, ADockThatReservesNothingStillKeepsTheTopRowsItCovers) {
    const QRect whole(0, 0, 1600, 1000), left(0, 0, 1000, 1000), right(1000, 200, 600, 800);
    const ReservedArea panel = hint({0, 0, 27, 0, 0, 0, 0, 0, 0, 1599, 0, 0});
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::vector<ReservedArea> reserved;
        std::vector<QRect> docks;
        QRect available;
    };
    const Case cases[] = {
        {"across the top", {{whole, true}}, {}, {QRect(0, 0, 1600, 30)}, QRect(0, 30, 1600, 970)},
        {"below a panel that reserves", {{whole, true}}, {panel}, {QRect(0, 27, 1600, 30)}, QRect(0, 57, 1600, 943)},
        {"two, one below the other",
         {{whole, true}},
         {},
         {QRect(0, 30, 1600, 20), QRect(1200, 0, 400, 30)},
         QRect(0, 50, 1600, 950)},
        {"on the lower primary",
         {{left, false}, {right, true}},
         {},
         {QRect(1000, 200, 600, 28)},
         QRect(1000, 228, 600, 772)},
        {"on the other monitor", {{left, false}, {right, true}}, {}, {QRect(0, 0, 1000, 28)}, right},
        {"lower down", {{whole, true}}, {}, {QRect(0, 500, 1600, 30)}, whole},
        {"at the bottom", {{whole, true}}, {}, {QRect(0, 970, 1600, 30)}, whole},
        {"down the left side", {{whole, true}}, {}, {QRect(0, 0, 48, 1000)}, whole},
    };
    for (const Case& c : cases) {
        DesktopLayout layout{QSize(1600, 1000), c.monitors, c.reserved, c.docks};
        EXPECT_EQ(layout.availableArea(*layout.stripMonitor()), c.available) << c.name;
    }
}

// At a fractional scale the toolkit rounds a window's position and width each on its own: the
// strip placed at the top-right of an area ends on its last device column (or one short of it,
// where no whole position lands there), never past it, and starts on or below its first row.
TEST(DesktopLayout, AtAnyScaleTheStripEndsInsideTheAreaInDevicePixels) {
    struct Area {
        QRect area;
        QPoint origin;
    };
    const Area areas[] = {{QRect(0, 0, 1600, 1000), {}},
                          {QRect(0, 31, 1600, 969), {}},
                          {QRect(1000, 231, 600, 769), QPoint(1000, 200)},
                          {QRect(0, 27, 1366, 741), {}}};
    for (const Area& a : areas) {
        for (double factor : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            for (int width : {176, 177, 184, 266}) {
                const QSize size(width, 24);
                const QPoint at = vtl::topRightInside(a.area, size, factor, a.origin);
                const QRect device = vtl::toDevicePixels(QRect(at, size), factor, a.origin);
                const QRect further = vtl::toDevicePixels(QRect(at + QPoint(1, 0), size), factor, a.origin);
                const QRect higher = vtl::toDevicePixels(QRect(at - QPoint(0, 1), size), factor, a.origin);
                const auto name = [&] {
                    return ::testing::Message()
                           << "area " << a.area.x() << "," << a.area.y() << " factor " << factor << " width " << width;
                };
                EXPECT_LE(device.right(), a.area.right()) << name();
                EXPECT_GE(device.right(), a.area.right() - 1) << name();
                EXPECT_GT(further.right(), a.area.right()) << name();
                EXPECT_GE(device.top(), a.area.top()) << name();
                EXPECT_LT(higher.top(), a.area.top()) << name();
            }
        }
    }
    // The case seen on a 1600-pixel screen at 1.5: 177 wide, the strip ends on column 1599.
    const QPoint at = vtl::topRightInside(QRect(0, 0, 1600, 1000), QSize(177, 24), 1.5, {});
    EXPECT_EQ(vtl::toDevicePixels(QRect(at, QSize(177, 24)), 1.5, {}), QRect(1334, 0, 266, 36));
}

}  // namespace

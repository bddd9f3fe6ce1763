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
        DesktopLayout layout{QSize(1600, 1000), c.monitors, c.reserved};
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

}  // namespace

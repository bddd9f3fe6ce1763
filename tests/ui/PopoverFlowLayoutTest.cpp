// The navigation bar's flow layout: rows, size and placement.
#include <gtest/gtest.h>

#include <QWidget>

#include <limits>

#include "Views/FlowLayout.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

using Flow = FlowLayout;
using Sizes = std::vector<Flow::ItemSize>;

// Makes n equal square items of the given side; with the default 24 and a spacing of 2, k items in
// one row measure k × 24 + (k − 1) × 2.
Sizes buttons(int n, double side = 24) { return Sizes(static_cast<std::size_t>(n), {side, side}); }

// Keeps only each row's item indices, so a whole arrangement is compared in one EXPECT_EQ.
std::vector<std::vector<int>> indices(const std::vector<Flow::Row>& rows) {
    std::vector<std::vector<int>> out;
    for (const auto& r : rows) out.push_back(r.indices);
    return out;
}

TEST(PopoverFlowLayout, RowsFillGreedily) {
    struct Case {
        const char* name;
        double maxWidth;
        Sizes items;
        std::vector<std::vector<int>> rows;
        std::vector<double> widths;
    };
    const Case cases[] = {
        {"no items", 100, {}, {}, {}},
        // Twelve buttons need 12 x 24 + 11 x 2 = 310 of the popover's 336: one row.
        {"popover", 336, buttons(12), {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {310}},
        {"exactly full does not wrap", 310, buttons(12), {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {310}},
        {"one short wraps the last", 309, buttons(12), {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {11}}, {284, 24}},
        {"three rows", 76, buttons(7), {{0, 1, 2}, {3, 4, 5}, {6}}, {76, 76, 24}},
        {"too wide gets its own row", 50, {{20, 10}, {80, 10}, {20, 10}}, {{0}, {1}, {2}}, {20, 80, 20}},
        {"first item too wide", 50, {{80, 10}, {20, 10}, {20, 10}}, {{0}, {1, 2}}, {80, 42}},
        {"unbounded", std::numeric_limits<double>::infinity(), buttons(5), {{0, 1, 2, 3, 4}}, {128}},
    };
    // Spacing 2: a row takes items while their widths plus the gaps stay at most maxWidth, so 310
    // in 310 fits and 309 pushes item 11 down; an item wider than maxWidth gets a row of its own,
    // and that row's width stays 80, not clipped to 50.
    for (const auto& c : cases) {
        const auto rows = Flow::computeRows(c.maxWidth, c.items, 2);
        EXPECT_EQ(indices(rows), c.rows) << c.name;
        // ASSERT rather than EXPECT, because the loop below indexes c.widths by the rows' count.
        ASSERT_EQ(rows.size(), c.widths.size()) << c.name;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_DOUBLE_EQ(rows[i].width, c.widths[i]) << c.name;
    }
}

TEST(PopoverFlowLayout, RowHeightIsTheTallestItem) {
    // At 60, 20 + 2 + 20 = 42 fits but a third item makes 64, so the rows are {0, 1} and {2, 3}.
    const auto rows = Flow::computeRows(60, {{20, 10}, {20, 30}, {20, 5}, {20, 12}}, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].height, 30);
    EXPECT_DOUBLE_EQ(rows[1].height, 12);
}

TEST(PopoverFlowLayout, SizeThatFits) {
    const auto rows = Flow::computeRows(76, buttons(7), 2);
    // Three rows of 24 with a line spacing of 4 are 3 × 24 + 2 × 4 = 80 tall; a proposed width is
    // taken as it is, and without one the width is the widest row, 76.
    const auto proposed = Flow::sizeThatFits(rows, 80.0, 4);
    EXPECT_DOUBLE_EQ(proposed.width, 80);
    EXPECT_DOUBLE_EQ(proposed.height, 3 * 24 + 2 * 4);
    const auto natural = Flow::sizeThatFits(rows, std::nullopt, 4);
    EXPECT_DOUBLE_EQ(natural.width, 76);
    const auto none = Flow::sizeThatFits({}, std::nullopt, 4);
    EXPECT_DOUBLE_EQ(none.width, 0);
    EXPECT_DOUBLE_EQ(none.height, 0);
}

TEST(PopoverFlowLayout, EachRowIsCentredOnItsOwn) {
    const Sizes items{{24, 24}, {24, 24}, {24, 24}, {24, 10}};
    const auto rows = Flow::computeRows(60, items, 2);  // {0,1}, {2,3}
    // Origin (10, 100), width 60, spacing 2, line spacing 4: the second row starts at 100 + 24 + 4
    // = 128, and the 10-high item is offset by (24 − 10) / 2 = 7.
    const auto at = Flow::placements(rows, items, 10, 100, 60, 2, 4);
    // Rows of 50 in 60: 5 of margin on each side.
    EXPECT_DOUBLE_EQ(at[0].x, 15);
    // 15 + 24 + 2: the first item's left edge, its width and one gap.
    EXPECT_DOUBLE_EQ(at[1].x, 41);
    EXPECT_DOUBLE_EQ(at[0].y, 100);
    EXPECT_DOUBLE_EQ(at[2].y, 128);
    // The short item sits in the middle of its row's height.
    EXPECT_DOUBLE_EQ(at[3].y, 128 + 7);
    // A row wider than the bounds starts at their left edge.
    const Sizes wide{{80, 10}};
    // Centring would give 10 + (50 − 80) / 2 = −5; a row wider than the bounds is placed at their
    // left edge instead.
    EXPECT_DOUBLE_EQ(Flow::placements(Flow::computeRows(50, wide, 2), wide, 10, 0, 50, 2, 4)[0].x, 10);
}

TEST(PopoverFlowLayout, WidgetsFollowTheRowsAndHiddenOnesTakeNoPlace) {
    // Widgets need a QApplication before any of them is built.
    testing::qtApp();
    QWidget host;
    // Spacing 2 and line spacing 4, the same as in the pure tests, so their sums carry over; host
    // owns the layout, and addWidget gives the children to host.
    auto* flow = new Flow(2, 4, &host);
    std::vector<QWidget*> children;
    for (int i = 0; i < 5; ++i) {
        auto* w = new QWidget;
        w->setFixedSize(24, 24);
        flow->addWidget(w);
        children.push_back(w);
    }
    // At 76 the five buttons wrap into {0, 1, 2} and {3, 4}: 24 + 4 + 24 = 52.
    EXPECT_EQ(flow->heightForWidth(76), 24 + 4 + 24);
    // The hint is the unwrapped single row: 5 × 24 + 4 × 2 = 128 wide.
    EXPECT_EQ(flow->sizeHint(), QSize(128, 24));
    flow->setGeometry(QRect(0, 0, 76, 52));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, 24, 24));
    // The second row is 50 wide in 76, so it starts at (76 − 50) / 2 = 13, one row and one gap
    // down at 24 + 4 = 28.
    EXPECT_EQ(children[3]->geometry(), QRect(13, 28, 24, 24));
    // A hidden widget is left out of the rows: the four shown ones make {0, 2, 3} and {4}, still
    // two rows, and child 2 moves into the second slot at 24 + 2 = 26.
    children[1]->hide();
    flow->setGeometry(QRect(0, 0, 76, 52));
    EXPECT_EQ(flow->heightForWidth(76), 24 + 4 + 24);
    EXPECT_EQ(children[2]->geometry(), QRect(26, 0, 24, 24));
}

}  // namespace
}  // namespace vtl

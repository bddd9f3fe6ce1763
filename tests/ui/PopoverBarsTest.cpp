// The CPU page's formatters, the per-core bars and the usage bar.
#include <gtest/gtest.h>

#include <limits>

#include "Views/Popover/CPUSection.h"
#include "Views/Popover/PerCoreBarsView.h"
#include "Views/Popover/UsageBar.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

constexpr const char* kDash = "\u2014";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PopoverFormatters, PercentsRoundHalvesAwayFromZero) {
    struct Case {
        std::optional<double> in;
        std::string spaced;
        std::string label;
    };
    const Case cases[] = {
        {0.37, "37 %", "37%"}, {0.005, "1 %", "1%"},   {0.994, "99 %", "99%"}, {0.125, "13 %", "13%"},
        {0.0, "0 %", "0%"},    {1.0, "100 %", "100%"}, {1.3, "130 %", "130%"}, {-0.004, "0 %", "0%"},
        {kNaN, kDash, kDash},  {kInf, kDash, kDash},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPUSection::percent(c.in), c.spaced) << *c.in;
        EXPECT_EQ(CPUSection::percentLabel(*c.in), c.label) << *c.in;
        EXPECT_EQ(PerCoreBarsView::percent(*c.in), c.label) << *c.in;
    }
    EXPECT_EQ(CPUSection::percent(std::nullopt), kDash);
}

TEST(PopoverFormatters, FrequencyComparesBeforeRounding) {
    struct Case {
        std::optional<double> mhz;
        std::string out;
    };
    const Case cases[] = {
        {std::nullopt, kDash}, {0.0, kDash},         {-5.0, kDash},        {kNaN, kDash},        {600.4, "600 MHz"},
        {999.6, "1000 MHz"},   {1000.0, "1.00 GHz"}, {3200.0, "3.20 GHz"}, {3504.0, "3.50 GHz"}, {1.0, "1 MHz"},
    };
    for (const auto& c : cases) EXPECT_EQ(CPUSection::formatFreq(c.mhz), c.out) << (c.mhz ? *c.mhz : -1);
}

TEST(PopoverFormatters, HistoryTitles) {
    testing::qtApp();
    Localization::shared().setPreference(Localization::Language::en);
    using R = DisplayPreferences::HistoryRange;
    EXPECT_EQ(CPUSection::historyTitle(R::oneMinute), "Last 60 s");
    EXPECT_EQ(CPUSection::historyTitle(R::fiveMinutes), "Last 5 m");
    EXPECT_EQ(CPUSection::historyTitle(R::fifteenMinutes), "Last 15 m");
    EXPECT_EQ(CPUSection::historyTitle(R::oneHour), "Last 1 h");
}

TEST(PopoverBars, FillLengthsClampAndKeepASliver) {
    struct Case {
        double value;
        qreal width;
        qreal usage;
        qreal perCore;
    };
    const Case cases[] = {
        {0.5, 200, 100, 100}, {0.005, 200, 2, 2}, {0, 200, 2, 2},    {-1, 200, 2, 2},
        {1, 200, 200, 200},   {3, 200, 200, 200}, {kNaN, 200, 2, 2}, {0.5, 1, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(UsageBar::fillWidth(c.value, c.width), c.usage) << c.value << " in " << c.width;
        EXPECT_DOUBLE_EQ(PerCoreBarsView::fillWidth(c.value, c.width), c.perCore) << c.value << " in " << c.width;
    }
}

TEST(PopoverBars, PerCoreRowsAreLabelledAndAligned) {
    testing::qtApp();
    std::vector<double> loads(10, 0.5);
    PerCoreBarsView view("Per core", "p.circle", loads, "P", Qt::blue);
    view.resize(280, view.sizeHint().height());
    EXPECT_EQ(PerCoreBarsView::coreCountText(loads.size()), "10 Cores");
    EXPECT_EQ(PerCoreBarsView::coreCountText(0), "0 Cores");
    EXPECT_EQ(PerCoreBarsView::rowLabel("P", 0), "P0");
    EXPECT_EQ(PerCoreBarsView::rowLabel("P", 9), "P9");
    // Every bar starts after the fixed label column, whatever the label's length.
    for (std::size_t i = 0; i < loads.size(); ++i) {
        EXPECT_DOUBLE_EQ(view.barRect(i).left(), view.barRect(0).left());
        EXPECT_DOUBLE_EQ(view.barRect(i).width(), view.barRect(0).width());
        EXPECT_DOUBLE_EQ(view.barRect(i).height(), PerCoreBarsView::kBarHeight);
    }
    EXPECT_GT(view.barRect(9).top(), view.barRect(0).top());
    EXPECT_LE(view.barRect(9).bottom(), view.height());

    // No rows: only the header.
    PerCoreBarsView empty("Per core", "p.circle", {}, "P", Qt::blue);
    EXPECT_LT(empty.sizeHint().height(), view.sizeHint().height());
}

TEST(PopoverBars, UsageBarMovesToANewValueAndEndsThere) {
    testing::qtApp();
    UsageBar bar(0.2, Qt::green);
    bar.resize(200, 6);
    bar.show();
    EXPECT_DOUBLE_EQ(bar.displayedFillWidth(), 40);
    bar.setValue(0.8);
    // The fill slides from the old length; the value is the new one at once.
    EXPECT_DOUBLE_EQ(bar.value(), 0.8);
    EXPECT_LT(bar.displayedFillWidth(), 160);
    // Hidden, a new value is taken without sliding.
    bar.hide();
    bar.setValue(0.5);
    EXPECT_DOUBLE_EQ(bar.displayedFillWidth(), 100);
}

}  // namespace
}  // namespace vtl

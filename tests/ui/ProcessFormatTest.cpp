// The process page's CPU colour, priority names and filter (its columns' figures are Format's).
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "Views/Popover/Processes/ProcessFormat.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

using namespace process_format;

// The cases sit on each side of the thresholds: 0.69 keeps the primary text colour, 0.7 turns
// yellow, 0.85 orange, and 0.95 and beyond red, even 1.5, more than one core's share.
TEST(ProcessFormat, CpuColourThresholdsAreSharesOfOneCore) {
    testing::qtApp();
    const std::pair<double, QColor> cases[] = {{0.69, VTLTheme::primaryText()},
                                               {0.7, VTLTheme::yellow()},
                                               {0.85, VTLTheme::orange()},
                                               {0.95, VTLTheme::red()},
                                               {1.5, VTLTheme::red()}};
    // Streaming the share names the failing case.
    for (const auto& [share, colour] : cases) EXPECT_EQ(cpuColor(share), colour) << share;
}

TEST(ProcessFormat, PriorityLabels) {
    // Nice 0 is the default, 1 to 9 lower and 10 to 20 lowest; values outside that range, such as
    // 21 or -5, show as the bare nice value.
    const std::pair<int, const char*> cases[] = {
        {0, "Default priority"}, {1, "Lower priority"}, {9, "Lower priority"}, {10, "Lowest priority"},
        {20, "Lowest priority"}, {21, "Nice = 21"},     {-5, "Nice = -5"}};
    for (const auto& [nice, label] : cases) EXPECT_EQ(priorityLabel(nice), label) << nice;
}

TEST(ProcessFormat, FilterByNameOrPidTrimmedAndCaseBlind) {
    auto p = [](int pid, const char* name) {
        ProcessSnapshot s;
        s.pid = pid;
        s.name = name;
        return s;
    };
    const std::vector<ProcessSnapshot> all{p(1234, "bash"), p(312, "Firefox"), p(7, "app12"), p(55, "zsh")};
    auto pids = [&](std::string_view q) {
        std::vector<int> out;
        for (const auto& s : filtered(all, q)) out.push_back(s.pid);
        return out;
    };
    // An empty or whitespace-only query keeps every process, in the input's order.
    EXPECT_EQ(pids(""), (std::vector<int>{1234, 312, 7, 55}));
    EXPECT_EQ(pids(" \t\n"), (std::vector<int>{1234, 312, 7, 55}));
    // Matching ignores case and surrounding whitespace.
    EXPECT_EQ(pids("FIRE"), std::vector<int>{312});
    EXPECT_EQ(pids("  fire  "), std::vector<int>{312});
    // "12" matches pids 1234 and 312 by their digits and pid 7 by its name app12; pid 55 (zsh)
    // matches neither.
    EXPECT_EQ(pids("12"), (std::vector<int>{1234, 312, 7}));
    EXPECT_EQ(pids("nothing"), std::vector<int>{});
}

}  // namespace
}  // namespace vtl

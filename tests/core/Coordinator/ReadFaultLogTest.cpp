// A kernel file that keeps failing while the loop runs at its fast pace: the log gets the first
// failure, then a count at a bounded pace, then the recovery; never one line per tick. One that
// fails and recovers every few seconds gets at most one such pair a minute.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/Localization/Localization.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/UserDefaults.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;

// The real host counters over a fixture tree, failing (as a read answering EIO does) while
// the test says so.
class FailingHost final : public HostStatistics {
  public:
    explicit FailingHost(std::unique_ptr<HostStatistics> real) : real_(std::move(real)) {}
    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override {
        if (cpuFails) return kKernFailure;
        const KernReturn kr = real_->processorLoadInfo(cpuCount, info);
        // A fixture's counters stand still; a running machine's idle ticks move, and a usage
        // needs ticks to measure.
        ++reads_;
        for (std::size_t i = 2; i < info.size(); i += 4) info[i] += reads_;
        return kr;
    }
    std::uint64_t processorSetGeneration() const override { return real_->processorSetGeneration(); }
    KernReturn vmStatistics64(VMStatistics64& out) override {
        if (memoryFails) return kKernFailure;
        return real_->vmStatistics64(out);
    }
    KernReturn pageSize(std::uint64_t& out) override { return real_->pageSize(out); }

    std::atomic<bool> cpuFails{false};
    std::atomic<bool> memoryFails{false};

  private:
    std::unique_ptr<HostStatistics> real_;
    std::uint32_t reads_ = 0;
};

// Error lines that begin with `text`.
std::size_t errorLines(const MemoryLogSink& sink, std::string_view text) {
    std::size_t n = 0;
    for (const auto& r : sink.records()) n += r.level == LogLevel::error && r.message.starts_with(text);
    return n;
}

TEST(ReadFaultLog, AFileThatKeepsFailingIsLoggedOnceThenCountedThenItsRecovery) {
    testing::TestRuntime v;
    monitortest::TempRoot root(std::filesystem::path(VTL_FIXTURES) / "sysroot-uniform");
    root.write("/proc/diskstats", "");  // a machine without disks: no failure of its own
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    auto platform = makeLinuxPlatform(v.rt, root.path, std::make_unique<MemoryUserDefaults>());
    platform->isTestHost = true;
    auto host = std::make_unique<FailingHost>(std::move(platform->host));
    FailingHost& failing = *host;
    platform->host = std::move(host);
    auto coordinator = makeMetricsCoordinator(v.rt, *platform, localization);
    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);  // the fast pace
    coordinator->start();
    v.exec.runUntilIdle();
    auto run = [&](Duration span) {
        const TimePoint end = v.clock.continuousNow() + span;
        while (auto next = v.exec.nextDeadline()) {
            if (*next > end) break;
            v.exec.advanceTo(*next);
            v.exec.runUntilIdle();
        }
        v.exec.advanceTo(end);
        v.exec.runUntilIdle();
    };
    run(5s);
    ASSERT_TRUE(coordinator->cpu().latest.value().has_value());
    v.logSink->clear();

    // Ten minutes of failing reads of the CPU and memory counters, a few ticks a second.
    failing.cpuFails = true;
    failing.memoryFails = true;
    run(10min);
    const auto summaries = RepeatedFaultLog::kSummaryEvery;
    const std::size_t bound = 1 + std::size_t(10min / summaries);
    EXPECT_EQ(errorLines(*v.logSink, "host_processor_info failed: kr="), 1u) << "the first failure, as it comes";
    EXPECT_GE(errorLines(*v.logSink, "host_processor_info still failing"), bound - 2);
    EXPECT_LE(errorLines(*v.logSink, "host_processor_info"), bound);
    EXPECT_EQ(errorLines(*v.logSink, "host_statistics64 failed: kr="), 1u);
    EXPECT_LE(errorLines(*v.logSink, "host_statistics64"), bound);
    EXPECT_LE(v.logSink->records().size(), 2 * bound + 2) << "no line per tick";

    // The reads come back: one line each says so, and nothing more while they work.
    failing.cpuFails = false;
    failing.memoryFails = false;
    v.logSink->clear();
    run(1min);
    EXPECT_EQ(v.logSink->count("host_processor_info recovered after"), 1u);
    EXPECT_EQ(v.logSink->count("host_statistics64 recovered after"), 1u);
    EXPECT_EQ(errorLines(*v.logSink, ""), 0u);
    coordinator->cancelRefreshTask();
    v.exec.runUntilIdle();
}

// The count line names how many failures it stands for and the latest message; a failure
// after a recovery is a new fault, logged as it comes.
TEST(ReadFaultLog, CountsAndRecoveryInVirtualTime) {
    testing::TestRuntime v;
    RepeatedFaultLog fault(v.log.category("Test"), v.clock, "read of /proc/stat");
    fault.succeeded();
    EXPECT_TRUE(v.logSink->records().empty());
    for (int i = 0; i < 120; ++i) {
        fault.failed("read of /proc/stat failed: errno={}", 5);
        v.clock.advance(500ms);
    }
    auto records = v.logSink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "read of /proc/stat failed: errno=5");
    fault.failed("read of /proc/stat failed: errno={}", 4);
    records = v.logSink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message,
              "read of /proc/stat still failing: 120 more times in the last 60 s; latest: read of /proc/stat failed: "
              "errno=4");
    EXPECT_TRUE(fault.isFailing());
    v.clock.advance(10s);
    fault.succeeded();
    fault.succeeded();
    records = v.logSink->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].level, LogLevel::notice);
    EXPECT_EQ(records[2].message, "read of /proc/stat recovered after 121 failures in 70 s");
    EXPECT_FALSE(fault.isFailing());
    fault.failed("read of /proc/stat failed: errno={}", 5);
    EXPECT_EQ(v.logSink->records().back().message, "read of /proc/stat failed: errno=5");
}

// A file that fails 2 s of every 4, read once a second: its first spell is said (the failure
// and the recovery), the spells after it in the same minute only counted, and the count said
// once a minute has passed; however long it goes on, at most one failure or count line and one
// recovery a minute, and every failure is in a line.
TEST(ReadFaultLog, AFileThatFailsAndRecoversEveryFewSecondsSaysOnePairAMinute) {
    testing::TestRuntime v;
    RepeatedFaultLog fault(v.log.category("Test"), v.clock, "/proc/stat");
    struct Line {
        int second;
        LogLevel level;
        std::string message;
    };
    std::vector<Line> lines;
    int second = 0;
    auto read = [&](bool fails) {
        const std::size_t before = v.logSink->records().size();
        if (fails) {
            fault.failed("Could not read /proc/stat: {}", "Input/output error");
        } else {
            fault.succeeded();
        }
        const auto records = v.logSink->records();
        for (std::size_t i = before; i < records.size(); ++i)
            lines.push_back({second, records[i].level, records[i].message});
        ++second;
        v.clock.advance(1s);
    };
    const std::string failure = "Could not read /proc/stat: Input/output error";

    for (int s = 0; s < 40; ++s) read(s % 4 < 2);
    for (int s = 0; s < 30; ++s) read(false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, failure);
    EXPECT_EQ(lines[1].message, "/proc/stat recovered after 2 failures in 2 s");
    EXPECT_EQ(lines[1].level, LogLevel::notice);
    EXPECT_EQ(lines[1].second, 2);
    EXPECT_EQ(lines[2].message, "/proc/stat failed and recovered 9 times over 56 s (18 failures)");
    EXPECT_EQ(lines[2].level, LogLevel::error);
    EXPECT_EQ(lines[2].second, 60);
    EXPECT_FALSE(fault.isFailing());

    // Five more minutes of it.
    lines.clear();
    for (int s = 0; s < 300; ++s) read(s % 4 < 2);
    for (int s = 0; s < 60; ++s) read(false);
    std::optional<int> lastOpening, lastRecovery;
    int failuresSaid = 0;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.message);
        const bool recovery = l.level == LogLevel::notice;
        std::optional<int>& last = recovery ? lastRecovery : lastOpening;
        if (last) {
            EXPECT_GE(l.second - *last, 60);
        }
        last = l.second;
        // Every failure is counted once: in a failure line (the one it names, and those of
        // the spells before it), or in a count line.
        int n = 0;
        if (l.message.starts_with(failure)) {
            n = 1;
            if (const auto at = l.message.find("(before it, "); at != std::string::npos)
                n += std::stoi(l.message.substr(at + 12));
        } else if (const auto at = l.message.rfind(" ("); !recovery && at != std::string::npos) {
            n = std::stoi(l.message.substr(at + 2));
        } else if (recovery) {
            n = std::stoi(l.message.substr(l.message.find(" after ") + 7)) - 1;  // its first is said
        }
        failuresSaid += n;
    }
    EXPECT_LE(lines.size(), 12u) << "at most a pair a minute, in six minutes";
    EXPECT_EQ(failuresSaid, 150);
    EXPECT_FALSE(fault.isFailing());
}

}  // namespace
}  // namespace vtl

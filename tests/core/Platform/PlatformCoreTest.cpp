/*
 * Each test builds its own objects and, where time matters, a TestRuntime whose ManualClock and
 * ManualExecutor move only when advanced, so timing checks need no real waiting. The tests cover
 * JSON-file user defaults that persist and set a damaged file aside, Published and Publisher
 * operators, and Log records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/async/ManualExecutor.h"
#include "platform/observe/Published.h"
#include "support/Scratch.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;

namespace {
struct TempDir : vtl::testing::ScratchDir {
    TempDir() : ScratchDir("vtl-test") {}
};
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(JsonFileUserDefaults, PersistsAcrossInstances) {
    TempDir dir;
    vtl::testing::TestRuntime runtime;
    Log& log = runtime.log;
    ManualClock& clock = runtime.clock;
    // The vantorel folder does not exist yet, so the reopened instance finds the values only if
    // writing created it.
    auto file = dir.path / "vantorel" / "defaults.json";
    {
        JsonFileUserDefaults d(file, log, clock);
        EXPECT_FALSE(d.value("a"));
        d.set("a", "text");
        d.set("b", true);
        d.set("c", 2.5);
        d.remove("b");
    }
    JsonFileUserDefaults d(file, log, clock);
    EXPECT_EQ(d.string("a"), "text");
    EXPECT_EQ(d.boolean("b"), std::nullopt);
    EXPECT_EQ(d.number("c"), 2.5);
    // The key "a" holds a string, so reading it as a boolean gives nullopt.
    EXPECT_EQ(d.boolean("a"), std::nullopt);  // wrong type reads as absent
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(JsonFileUserDefaults, CorruptFileIsKeptAsideNeverLost) {
    TempDir dir;
    vtl::testing::TestRuntime runtime;  // its clock: 2027-01-15 08:00:00 UTC
    auto& sink = runtime.logSink;
    Log& log = runtime.log;
    ManualClock& clock = runtime.clock;
    auto file = dir.path / "defaults.json";
    std::ofstream(file) << "{ not json";
    JsonFileUserDefaults d(file, log, clock);
    EXPECT_TRUE(d.keys().empty());
    EXPECT_EQ(slurp(file), "{ not json");  // reading alone changes nothing
    d.set("k", 1);
    d.flush();
    // The damaged contents are moved aside on the first flushed write, not on reading. The copy's
    // name carries the runtime clock's time in compact UTC form.
    EXPECT_EQ(slurp(dir.path / "defaults.json.corrupt-20270115T080000Z"), "{ not json");
    EXPECT_EQ(JsonFileUserDefaults(file, log, clock).integer("k"), 1);
    EXPECT_TRUE(sink->contains("damaged"));
}

TEST(Published, NotifiesOnChangeOnlyAndUnsubscribesOnDestruction) {
    Published<int> p(1);
    std::vector<int> seen;
    {
        auto c = p.sink([&](const int& v) { seen.push_back(v); });
        // Subscribing delivers the current 1. set(1) changes nothing and is dropped, set(2)
        // notifies, and send(2) notifies even though the value is unchanged, giving {1, 2, 2}.
        p.set(1);
        p.set(2);
        p.send(2);
    }
    p.set(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(p.subscriberCount(), 0u);
}

TEST(Publisher, RemoveDuplicatesAndMerge) {
    Subject<int> a, b;
    std::vector<int> seen;
    // Duplicates are removed across the merged stream. a1 is shown, b1 is a repeat and dropped, b2
    // is shown, a2 is dropped, and a1 is shown again.
    auto c =
        removeDuplicates(merge<int>({a.publisher(), b.publisher()})).sink([&](const int& v) { seen.push_back(v); });
    a.send(1);
    b.send(1);
    b.send(2);
    a.send(2);
    a.send(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
}

TEST(Publisher, ThrottleLatestDeliversFirstAtOnceThenNewestPerInterval) {
    vtl::testing::TestRuntime runtime;
    ManualClock& clock = runtime.clock;
    ManualExecutor& exec = runtime.exec;
    Subject<int> s;
    std::vector<std::pair<int, double>> seen;
    auto start = clock.continuousNow();
    // Trace: 1 is delivered at 0ms. Values 2 and 3 wait and are replaced by 4 at 10ms, which is
    // delivered when the 50ms interval ends. At 110ms a full interval has passed since 50ms, so 5
    // goes out at once.
    auto c = throttleLatest(s.publisher(), exec, 50ms).sink([&](const int& v) {
        seen.push_back({v, toSeconds(clock.continuousNow() - start)});
    });
    s.send(1);
    s.send(2);
    s.send(3);
    exec.advance(10ms);
    s.send(4);
    exec.advance(100ms);
    s.send(5);  // quiet period over: at once
    exec.advance(200ms);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_DOUBLE_EQ(seen[0].second, 0.0);
    EXPECT_EQ(seen[1].first, 4);
    EXPECT_NEAR(seen[1].second, 0.05, 1e-9);
    EXPECT_EQ(seen[2].first, 5);
    EXPECT_NEAR(seen[2].second, 0.11, 1e-9);
    // After cancel nothing more is delivered, and no throttle timer may stay pending.
    c.cancel();
    s.send(6);
    exec.advance(1s);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(exec.pendingTimers(), 0u);
}

TEST(Log, RecordsCategoryAndLevel) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    // The subsystem is fixed and does not depend on the category. The {} placeholder is filled
    // from the argument.
    log.category("MetricsCoordinator").notice("Polling mode → {}", "background");
    auto r = sink->records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].subsystem, "com.vantorel.app");
    EXPECT_EQ(r[0].category, "MetricsCoordinator");
    EXPECT_EQ(r[0].level, LogLevel::notice);
    EXPECT_EQ(r[0].message, "Polling mode → background");
}

// The process list over fixture trees of /proc in virtual time, and renice against a process
// table whose priority calls a test decides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Services/System/ProcessManager.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxProcessInfo.h"

namespace vtl {
namespace {

using monitortest::TempRoot;
using testing::TestRuntime;
using namespace std::chrono_literals;

const auto kOwnUid = static_cast<std::uint32_t>(::getuid());

// A /proc tree the test writes, read by the real parser; priority changes are recorded, and
// fail for the threads the test names.
class FixtureProcesses final : public ProcessInfo {
  public:
    FixtureProcesses() : linux_(root.path, kOwnUid, false) {}

    // Writes (or rewrites) one process; `cpuTicks` all as user time.
    void put(int pid, const std::string& name, std::uint64_t cpuTicks, std::uint64_t start = 1000,
             std::uint32_t uid = kOwnUid, const std::string& exe = "", int nice = 0, int threads = 1) {
        const std::string dir = "/proc/" + std::to_string(pid);
        root.write(dir + "/stat", std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 0 0 0 0 0 " +
                                      std::to_string(cpuTicks) + " 0 0 0 20 " + std::to_string(nice) + " " +
                                      std::to_string(threads) + " 0 " + std::to_string(start) + " 100 25 0\n");
        root.write(dir + "/status", "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n");
        std::filesystem::remove(root.path / ("proc/" + std::to_string(pid) + "/exe"));
        if (!exe.empty()) std::filesystem::create_symlink(exe, root.path / ("proc/" + std::to_string(pid) + "/exe"));
        for (int t = 0; t < threads; ++t) root.write(dir + "/task/" + std::to_string(pid + t) + "/stat", "");
    }
    void end(int pid) { std::filesystem::remove_all(root.path / ("proc/" + std::to_string(pid))); }

    long clockTicksPerSecond() const override { return 100; }
    bool processIds(std::vector<std::int32_t>& out) override {
        if (tableUnreadable) return false;
        return linux_.processIds(out);
    }
    // A process's priority is its main thread's.
    Record read(std::int32_t pid) override {
        Record r = linux_.read(pid);
        if (auto it = niceByThread.find(pid); it != niceByThread.end()) r.nice = it->second;
        return r;
    }
    std::optional<std::vector<std::int32_t>> threadIds(std::int32_t pid) override { return linux_.threadIds(pid); }
    int setThreadNice(std::int32_t tid, int nice) override {
        if (auto it = failures.find(tid); it != failures.end()) return it->second;
        niceByThread[tid] = nice;
        return 0;
    }

    TempRoot root;
    bool tableUnreadable = false;
    std::map<int, int> failures;  // thread id -> errno
    std::map<int, int> niceByThread;

  private:
    LinuxProcessInfo linux_;
};

class ProcessManagerTest : public ::testing::Test {
  protected:
    std::vector<ProcessSnapshot> refresh() {
        vr.finish(manager.refresh());
        return manager.processes.value();
    }
    const ProcessSnapshot& find(int pid) {
        const auto& list = manager.processes.value();
        auto it = std::find_if(list.begin(), list.end(), [&](const ProcessSnapshot& p) { return p.pid == pid; });
        if (it == list.end()) throw std::runtime_error("not listed");
        return *it;
    }

    TestRuntime vr;
    FixtureProcesses procs;
    ProcessManager manager{vr.rt, procs};
};

TEST_F(ProcessManagerTest, SharesAreCPUTimeSinceAnEarlierPassOfTheSameProcess) {
    procs.put(500, "worker", 1000, /*start=*/10);
    procs.put(600, "reused", 4000, /*start=*/20);
    procs.put(700, "idle", 50, /*start=*/30);
    for (const auto& p : refresh()) EXPECT_EQ(p.cpuPercent, 0) << "first pass: " << p.name;
    EXPECT_TRUE(manager.lastRefresh.value());
    EXPECT_FALSE(manager.isLoading.value());

    vr.clock.advance(1s);
    procs.put(500, "worker", 1050, 10);  // 0.5 s of CPU in 1 s
    procs.put(600, "reused", 30, 99);    // the pid now names a new process
    procs.put(800, "newcomer", 500, 40);
    refresh();
    EXPECT_DOUBLE_EQ(find(500).cpuPercent, 0.5);
    EXPECT_EQ(find(600).cpuPercent, 0) << "a new process behind an old pid starts over";
    EXPECT_EQ(find(700).cpuPercent, 0);
    EXPECT_EQ(find(800).cpuPercent, 0) << "seen for the first time";
    EXPECT_EQ(manager.processes.value().front().pid, 500);

    // A pass 50 ms later keeps the older baseline and its shares: one scheduler tick over
    // 50 ms must not read as 20 %.
    vr.clock.advance(50ms);
    procs.put(700, "idle", 51, 30);
    refresh();
    EXPECT_DOUBLE_EQ(find(500).cpuPercent, 0.5);
    EXPECT_EQ(find(700).cpuPercent, 0);

    // The next share spans the whole time since the baseline.
    vr.clock.advance(1950ms);
    procs.put(500, "worker", 1250, 10);
    procs.put(600, "reused", 230, 99);
    refresh();
    EXPECT_DOUBLE_EQ(find(500).cpuPercent, 1.0);
    EXPECT_DOUBLE_EQ(find(600).cpuPercent, 1.0);
    EXPECT_DOUBLE_EQ(find(700).cpuPercent, 0.005);
}

TEST_F(ProcessManagerTest, NamesFromHostileOrMissingSources) {
    procs.put(900, "", 0, 1, kOwnUid, "/opt/tools/bin/syncer (deleted)");
    procs.put(901, "caf\xc3\xa9\xff)", 0);
    procs.put(902, "two\nlines", 0);
    std::filesystem::create_directories(procs.root.path / "proc/903");  // ended before it was read
    refresh();
    EXPECT_EQ(find(900).name, "syncer") << "no name: the executable's";
    EXPECT_EQ(find(900).executablePath, "/opt/tools/bin/syncer");
    EXPECT_EQ(find(901).name, "café\xEF\xBF\xBD)");
    EXPECT_EQ(find(902).name, "two\nlines");
    const ProcessSnapshot& gone = find(903);
    EXPECT_EQ(gone.name, "");
    EXPECT_EQ(gone.executablePath, std::nullopt);
    EXPECT_EQ(gone.residentMemoryBytes, 0u);
    EXPECT_EQ(gone.threadCount, 0);
    EXPECT_EQ(gone.startTime, std::nullopt);
}

TEST_F(ProcessManagerTest, AnUnreadableTableGivesAnEmptyList) {
    procs.put(500, "worker", 0);
    refresh();
    procs.tableUnreadable = true;
    EXPECT_TRUE(refresh().empty());
    EXPECT_FALSE(manager.isLoading.value());
    EXPECT_TRUE(vr.logSink->contains("/proc returned no process list"));
}

TEST(ProcessManagerOrder, ShareFirstThenNameWithoutCaseThenTheKernelsOrder) {
    auto snapshot = [](int pid, const char* name, double share) {
        ProcessSnapshot s;
        s.pid = pid;
        s.name = name;
        s.cpuPercent = share;
        return s;
    };
    std::vector<ProcessSnapshot> list = {
        snapshot(1, "Banana", 0), snapshot(2, "apple", 0),  snapshot(3, "zeta", 0.7),           snapshot(4, "apple", 0),
        snapshot(5, "Apple", 0),  snapshot(6, "busy", 1.5), snapshot(7, "\xc3\xa9t\xc3\xa9", 0)};
    ProcessManager::sortForDisplay(list);
    std::vector<int> order;
    for (const auto& p : list) order.push_back(p.pid);
    EXPECT_EQ(order, (std::vector<int>{6, 3, 2, 4, 5, 1, 7}));
}

TEST(ProcessSamplingEngineText, IllFormedUTF8BecomesReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € 😀
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"\xc3", "\xEF\xBF\xBD"},                                                  // cut short
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ProcessSamplingEngine::decodeUTF8(in), out);
        EXPECT_EQ(ProcessSamplingEngine::takeUTF8(std::string(in)), out);
    }
}

class ReniceTest : public ProcessManagerTest {
  protected:
    void SetUp() override {
        procs.put(4000, "editor", 0, 77, kOwnUid, "/opt/editor/bin/editor", 0, 3);
        procs.put(4100, "viewer", 0, 88, kOwnUid, "/opt/viewer/bin/viewer", 0, 1);
        refresh();
    }
    // A change made to its end.
    ProcessSnapshot renice(const ProcessSnapshot& s, int nice) {
        auto change = manager.renice(s, nice);
        vr.finish(change);
        return change.result();
    }
    ProcessManagerError reniceError(const ProcessSnapshot& s, int nice) {
        try {
            renice(s, nice);
        } catch (const ProcessManagerError& e) {
            return e;
        }
        throw std::runtime_error("no error");
    }
};

TEST_F(ReniceTest, EveryThreadGetsTheValueAndOnlyThatEntryChanges) {
    const auto before = manager.processes.value();
    ProcessSnapshot updated = renice(find(4000), 10);
    EXPECT_EQ(updated.nice, 10);
    EXPECT_EQ(procs.niceByThread, (std::map<int, int>{{4000, 10}, {4001, 10}, {4002, 10}}));
    auto expected = before;
    for (auto& p : expected)
        if (p.pid == 4000) p.nice = 10;
    EXPECT_EQ(manager.processes.value(), expected);
    EXPECT_TRUE(vr.logSink->contains("renice succeeded: pid=4000 nice=10"));

    // A thread that ended meanwhile is skipped.
    procs.failures[4001] = ESRCH;
    EXPECT_EQ(renice(find(4000), 12).nice, 12);

    // Not in the list: the list stays, the snapshot comes back as given.
    ProcessSnapshot unlisted = find(4100);
    manager.processes.set({});
    EXPECT_EQ(renice(unlisted, 5), unlisted);
}

TEST_F(ReniceTest, RefusalsAndFailuresLeaveTheListAlone) {
    ProcessSnapshot theirs = find(4000);
    theirs.uid = kOwnUid + 1;
    ProcessSnapshot system = find(4000);
    system.executablePath = "/usr/libexec/editor";
    ProcessSnapshot low = find(4000);
    low.pid = 99;
    struct Case {
        const char* what;
        ProcessSnapshot snapshot;
        int nice;
        ProcessManagerError expected;
    };
    const Case cases[] = {
        {"another user's process, checked before the range", theirs, 25, ProcessManagerError::notModifiable()},
        {"a system program", system, 5, ProcessManagerError::notModifiable()},
        {"a protected pid", low, 5, ProcessManagerError::notModifiable()},
        {"above the kernel's range", find(4000), 20, ProcessManagerError::invalidNice(20)},
        {"below zero", find(4000), -1, ProcessManagerError::invalidNice(-1)},
    };
    const auto before = manager.processes.value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reniceError(c.snapshot, c.nice), c.expected);
    }
    EXPECT_NE(ProcessManagerError::invalidNice(21).description().find("between 0 and 19 (got 21)"), std::string::npos);
    EXPECT_NE(ProcessManagerError::invalidNice(-1).description().find("(got -1)"), std::string::npos);
    EXPECT_TRUE(vr.logSink->contains("renice rejected: pid=99 not modifiable"));

    // The kernel refuses the first thread: nothing changed, the error names errno 13 with its
    // text.
    procs.failures[4000] = EACCES;
    auto failed = reniceError(find(4000), 4);
    EXPECT_EQ(failed, ProcessManagerError::systemCallFailed(EACCES));
    EXPECT_EQ(failed.description(), "setpriority failed (errno 13: Permission denied).");
    EXPECT_TRUE(vr.logSink->contains("setpriority(4000, 4) failed: errno=13"));
    EXPECT_TRUE(procs.niceByThread.empty());
    procs.failures.clear();

    // The pid now names another user's process with the same start: not the user's to change.
    procs.put(4100, "viewer", 0, 88, kOwnUid + 1, "/opt/viewer/bin/viewer");
    EXPECT_EQ(reniceError(find(4100), 4), ProcessManagerError::notModifiable());

    EXPECT_EQ(manager.processes.value(), before);
}

// A process that ended before the change is said to have ended, also when its pid already
// names a later process (which is never touched).
TEST_F(ReniceTest, AProcessThatEndedIsSaidToHaveEnded) {
    const ProcessSnapshot editor = find(4000);
    const ProcessSnapshot viewer = find(4100);
    const auto before = manager.processes.value();
    const auto ended = ProcessManagerError::systemCallFailed(ESRCH);

    procs.end(4100);
    EXPECT_EQ(reniceError(viewer, 4), ended);
    EXPECT_EQ(ended.description(), "setpriority failed (errno 3: No such process).");
    EXPECT_TRUE(vr.logSink->contains("renice rejected: pid=4100 has ended"));

    procs.put(4000, "editor", 0, 5000, kOwnUid, "/opt/editor/bin/editor", 0, 3);
    EXPECT_EQ(reniceError(editor, 4), ended);
    EXPECT_TRUE(procs.niceByThread.empty());

    // Every thread ended while the change went on.
    procs.put(4000, "editor", 0, 77, kOwnUid, "/opt/editor/bin/editor", 0, 3);
    for (int tid : {4000, 4001, 4002}) procs.failures[tid] = ESRCH;
    EXPECT_EQ(reniceError(editor, 4), ended);
    EXPECT_FALSE(vr.logSink->contains("renice succeeded"));
    EXPECT_EQ(manager.processes.value(), before);
}

// The kernel refuses a thread after others changed: the error says the change is partial and
// the list shows the priority the process now has.
TEST_F(ReniceTest, APartialChangeSaysSoAndTheListShowsTheActualPriority) {
    procs.failures[4002] = EACCES;
    auto failed = reniceError(find(4000), 4);
    EXPECT_EQ(failed.kind(), ProcessManagerError::Kind::partiallyApplied);
    EXPECT_EQ(failed.value(), EACCES);
    EXPECT_EQ(failed.description(),
              "The priority changed for 2 of 3 threads only: setpriority failed (errno 13: Permission denied) for the "
              "next one, and the others keep their priority.");
    EXPECT_TRUE(vr.logSink->contains("threads 4000, 4001 already at nice=4"));
    EXPECT_EQ(procs.niceByThread, (std::map<int, int>{{4000, 4}, {4001, 4}}));
    EXPECT_EQ(find(4000).nice, 4);
    EXPECT_EQ(find(4100).nice, 0);
}

}  // namespace
}  // namespace vtl

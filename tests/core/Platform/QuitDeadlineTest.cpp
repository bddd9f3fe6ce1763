// The quit's bound: a teardown that finishes in time ends as it would, one that does not is
// given up at the bound with what it left named, the temporary files of the lost writes
// removed and the status saying whether a write was lost; a signal during it does not cut it
// short. The temporaries an interrupted write left are removed at the next start, and only
// those; and the threads the quit names are named by what they wait in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/QuitDeadline.h"
#include "platform/QuitOnSignal.h"
#include "platform/UserDefaults.h"
#include "platform/WritesInFlight.h"
#include "platform/linux/ThreadWait.h"
#include "support/Scratch.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir : testing::ScratchDir {
    TempDir() : ScratchDir("vtl-quit") {}
};

std::vector<std::string> errors(const MemoryLogSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.level == LogLevel::error) out.push_back(r.message);
    return out;
}

TEST(QuitDeadline, GivesUpOnlyAtTheBoundNamingWhatWasLeftAndSayingWhetherAWriteWasLost) {
    const struct {
        const char* name;
        bool write;               // a save under way, with its temporary file
        bool job;                 // a worker's job that does not come back
        bool finishesBefore;      // the teardown ends just before the bound
        std::optional<int> ends;  // the status the program is ended with at the bound
    } cases[] = {
        {"a save still in its fsync", true, false, false, QuitDeadline::kLostWrite},
        {"a read that does not come back", false, true, false, 0},
        {"both", true, true, false, QuitDeadline::kLostWrite},
        {"a teardown that ends in time", true, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestRuntime rt;
        TempDir dir;
        std::optional<int> endedWith;
        QuitDeadline quit(rt.log, rt.exec, [&](int status) { endedWith = status; });
        std::optional<WriteInFlight> write;
        const fs::path temporary = dir.path / ".defaults.json.0123456789abcdef";
        if (c.write) {
            std::ofstream(temporary) << "{}";
            write.emplace(dir.path / "defaults.json");
            write->temporary(temporary);
            write->stage("flushing to disk");
        }
        if (c.job)
            quit.watchJobs([] { return std::vector<std::string>{"a read of /sys/class/hwmon/hwmon9/temp1_input"}; });

        quit.begin();
        quit.step("saving the settings");
        // A second signal says so and leaves the bound where it was.
        quit.signalled(15);
        EXPECT_TRUE(rt.logSink->contains("Received signal 15 while quitting"));
        rt.exec.advance(QuitDeadline::kWithin - 1ms);
        EXPECT_FALSE(endedWith);
        if (c.finishesBefore) {
            EXPECT_EQ(quit.finished(0), 0);
            rt.exec.advance(1h);
            EXPECT_FALSE(endedWith);
            EXPECT_TRUE(errors(*rt.logSink).empty());
            EXPECT_TRUE(fs::exists(temporary) || !c.write);
            continue;
        }
        rt.exec.advance(1ms);
        EXPECT_EQ(endedWith, c.ends);
        const auto said = errors(*rt.logSink);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0],
                  "Quitting did not finish within 5 s (it was saving the settings); ending without waiting "
                  "any longer");
        auto saidLine = [&](const std::string& line) {
            return std::find(said.begin(), said.end(), line) != said.end();
        };
        EXPECT_EQ(saidLine("Not saved: " + (dir.path / "defaults.json").string() +
                           " (its write was still flushing to disk); the file keeps what it held before"),
                  c.write);
        EXPECT_EQ(saidLine("Not finished: a read of /sys/class/hwmon/hwmon9/temp1_input"), c.job);
        // Nothing of the lost save is left behind.
        EXPECT_FALSE(fs::exists(temporary));
        // The program has ended with that status: a late end of the teardown changes nothing.
        EXPECT_EQ(quit.finished(0), *c.ends);
    }
}

// The toolkit ending the program before any quit (its display's connection broke) names what
// that loses the same way.
TEST(QuitDeadline, AGiveUpBeforeTheQuitNamesTheWritesItLoses) {
    testing::TestRuntime rt;
    QuitDeadline quit(rt.log, rt.exec, [](int) { FAIL() << "the bound does not run before the quit"; });
    {
        WriteInFlight audit("/home/u/.local/share/Vantorel/fan-audit.log");
        audit.stage("appending");
        EXPECT_EQ(quit.giveUp("The program is being ended by its toolkit"), QuitDeadline::kLostWrite);
    }
    EXPECT_TRUE(rt.logSink->contains("The program is being ended by its toolkit; ending"));
    EXPECT_TRUE(
        rt.logSink->contains("Not saved: /home/u/.local/share/Vantorel/fan-audit.log (its write was still "
                             "appending)"));
    EXPECT_EQ(rt.exec.pendingTimers(), 0u);
}

// A signal starts the quit's bound at once, whether or not the event loop ever takes it, names
// what the program was doing, and asks the loop to quit, once; a signal once the quit is under
// way (a second one, or one after the menu's Quit) is the quit's: said, and it neither asks the
// loop again nor moves the bound.
TEST(QuitOnSignal, TheFirstSignalStartsTheBoundAndAsksTheLoopOnceLaterOnesAreTheQuits) {
    const struct {
        const char* name;
        bool loopRunning;
        bool quitByMenu;  // the loop had ended without a signal: the program began the bound
        const char* step;
    } cases[] = {
        {"during the start", false, false, "starting"},
        {"while the loop runs", true, false, "waiting for the event loop to take signal 15"},
        {"after the menu's Quit", true, true, "closing the windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestRuntime rt;
        std::optional<int> endedWith;
        QuitDeadline quit(rt.log, rt.exec, [&](int status) { endedWith = status; });
        int loopAsked = 0;
        QuitOnSignal onSignal(quit, rt.log, rt.exec, [&] { ++loopAsked; });
        if (c.loopRunning) onSignal.loopRunning();
        if (c.quitByMenu) {
            onSignal.quitting();
            quit.begin();
            quit.step("closing the windows");
        }
        rt.exec.advance(1s);
        onSignal.signalled(SIGTERM);
        EXPECT_TRUE(onSignal.asked());
        rt.exec.runUntilIdle();
        EXPECT_EQ(loopAsked, c.quitByMenu ? 0 : 1);
        EXPECT_EQ(rt.logSink->contains("Received signal 15, quitting"), !c.quitByMenu);
        onSignal.signalled(SIGTERM);
        rt.exec.runUntilIdle();
        EXPECT_EQ(loopAsked, c.quitByMenu ? 0 : 1);
        EXPECT_EQ(rt.logSink->count("Received signal 15 while quitting; quitting ends within 5 s"),
                  c.quitByMenu ? 2u : 1u);
        // The bound runs from the first signal, or from the menu's Quit before it.
        rt.exec.advance(QuitDeadline::kWithin - (c.quitByMenu ? 1s : 0s) - 1ms);
        EXPECT_FALSE(endedWith);
        rt.exec.advance(1ms);
        EXPECT_EQ(endedWith, std::optional<int>(0));
        EXPECT_TRUE(rt.logSink->contains(fmt::format("Quitting did not finish within 5 s (it was {})", c.step)));
    }
}

// A save cut short leaves ".<name>.<16 hex digits>" beside the file (and a kept copy's
// ".<name>.<label>-<time>.<16 hex digits>"); the next start removes those, and nothing else:
// not another file's, not a name that only looks alike, not a link, not one a write still
// holds, not another user's.
TEST(LeftTemporaries, TheNextStartRemovesOnlyThoseNoWriteHolds) {
    TempDir dir;
    const fs::path folder = dir.path / "vantorel";
    fs::create_directories(folder);
    auto put = [&](const std::string& name) { std::ofstream(folder / name) << "{\"half\":"; };
    put("defaults.json");
    std::ofstream(folder / "defaults.json", std::ios::trunc) << R"({"kept": true})";
    put(".defaults.json.0123456789abcdef");
    put(".defaults.json.copy-20261216T101010Z.fedcba9876543210");
    put(".defaults.json.0123456789abcdeg");  // not hex digits
    put(".defaults.json.0123456789abcde");   // one short
    put(".updates.json.0123456789abcdef");   // another file's
    put("defaults.json.0123456789abcdef");   // not hidden
    fs::create_symlink(folder / "defaults.json", folder / ".defaults.json.1111111111111111");
    put(".defaults.json.2222222222222222");
    const int held = ::open((folder / ".defaults.json.2222222222222222").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        put(".defaults.json.3333333333333333");
        ASSERT_EQ(::chown((folder / ".defaults.json.3333333333333333").c_str(), 65534, 65534), 0);
    }

    testing::TestRuntime rt;
    {
        JsonFileUserDefaults store(folder / "defaults.json", rt.log, rt.clock);
        EXPECT_EQ(store.boolean("kept"), true);
    }
    ::close(held);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{".defaults.json.0123456789abcde",  ".defaults.json.0123456789abcdeg",
                                      ".defaults.json.1111111111111111", ".defaults.json.2222222222222222",
                                      ".updates.json.0123456789abcdef",  "defaults.json",
                                      "defaults.json.0123456789abcdef"};
    if (root) expected.insert(expected.begin() + 4, ".defaults.json.3333333333333333");
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(rt.logSink->contains("Removed " + (folder / ".defaults.json.0123456789abcdef").string() +
                                     ", left by a save of the settings that did not finish"));
    EXPECT_EQ(rt.logSink->count("left by a save of the settings that did not finish"), 2u);
}

// The atomic write counts as under way, with its temporary file, from its start to its end,
// and holds that file against the next start's clean-up while it writes.
TEST(LeftTemporaries, AWriteIsUnderWayWithItsTemporaryUntilItEnds) {
    TempDir dir;
    EXPECT_TRUE(WriteInFlight::now().empty());
    ASSERT_FALSE(writeFileAtomically(dir.path / "history.csv", "a,b\n", 0644));
    EXPECT_TRUE(WriteInFlight::now().empty());
    {
        WriteInFlight w(dir.path / "history.csv");
        w.temporary(dir.path / ".history.csv.0123456789abcdef");
        w.stage("writing");
        const auto seen = WriteInFlight::now();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].file, dir.path / "history.csv");
        EXPECT_EQ(seen[0].temporary, dir.path / ".history.csv.0123456789abcdef");
        EXPECT_EQ(seen[0].stage, "writing");
    }
    EXPECT_TRUE(WriteInFlight::now().empty());
}

// What a held thread waits in, read from the kernel while it waits: a read names its file (a
// FIFO no one writes to stands for a file whose driver does not answer), an open names the
// path it was given; among the threads that wait on files, a thread waiting on a pipe (as
// threads wait for their work) is not one.
TEST(ThreadWait, NamesTheFileAThreadWaitsOn) {
    TempDir dir;
    const fs::path readFifo = dir.path / "temp1_input";
    const fs::path openFifo = dir.path / "fan1_input";
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(openFifo.c_str(), 0600), 0);
    // Opened for reading and writing, the FIFO opens at once and its read waits.
    const int readFd = ::open(readFifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(readFd, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    std::atomic<int> readerTid{0}, openerTid{0}, waiterTid{0};
    std::thread waiter([&] {
        waiterTid = int(::gettid());
        char c;
        [[maybe_unused]] auto n = ::read(pipeFds[0], &c, 1);
    });
    std::thread reader([&] {
        readerTid = int(::gettid());
        char c;
        [[maybe_unused]] auto n = ::read(readFd, &c, 1);
    });
    std::thread opener([&] {
        openerTid = int(::gettid());
        const int fd = ::open(openFifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    EXPECT_TRUE(testing::waitFor([&] {
        return readerTid && sysfs::threadWaitsIn(readerTid) == "a read of " + readFifo.string();
    })) << sysfs::threadWaitsIn(readerTid);
    EXPECT_TRUE(testing::waitFor([&] {
        return openerTid && sysfs::threadWaitsIn(openerTid) == "opening " + openFifo.string();
    })) << sysfs::threadWaitsIn(openerTid);
    ASSERT_TRUE(
        testing::waitFor([&] { return waiterTid && sysfs::threadWaitsIn(waiterTid).starts_with("a read of pipe:"); }));
    auto waits = sysfs::threadsWaitingOnFiles();
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, (std::vector<std::string>{"a read of " + readFifo.string(), "opening " + openFifo.string()}));
    // Let them go.
    [[maybe_unused]] auto w = ::write(pipeFds[1], "x", 1);
    waiter.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    [[maybe_unused]] auto n = ::write(readFd, "x", 1);
    const int writer = ::open(openFifo.c_str(), O_WRONLY | O_CLOEXEC);
    reader.join();
    opener.join();
    ::close(writer);
    ::close(readFd);
}

}  // namespace
}  // namespace vtl

// The process list, renice, the hog detector and own-memory relief against the real kernel, on
// child processes this test starts (this same program, told by its environment what to be).
// Waits are for a condition with a deadline; the detector's clock is virtual.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include "Services/System/BackgroundHogDetector.h"
#include "Services/System/ProcessManager.h"
#include "platform/OwnMemory.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/sim/SimulatedWorkspace.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"

extern char** environ;

namespace vtl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "VTL_TEST_CHILD_ROLE";

constexpr uid_t kChildRealUid = 65533;
constexpr uid_t kChildEffectiveUid = 65534;

// The children: "busy" spins on one allowed CPU; "threads" sleeps in four threads; "other-user"
// (started by root) sleeps as another user with distinct real and effective uids, not dumpable;
// "exec" waits for SIGUSR1 (blocked from its start) and then becomes `sleep`; "drop-rights"
// (started by root) waits for SIGUSR1 likewise and then becomes another user.
// SIGUSR1 is blocked from the child's start.
void awaitSIGUSR1() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    int signal = 0;
    ::sigwait(&usr1, &signal);
}

[[noreturn]] void beChild(std::string_view role) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (role == "busy") {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (!CPU_ISSET(c, &allowed)) continue;
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(c, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                break;
            }
        }
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
    }
    if (role == "threads") {
        for (int i = 0; i < 3; ++i)
            std::thread([] {
                for (;;) ::pause();
            }).detach();
        for (;;) ::pause();
    }
    if (role == "other-user") {
        if (::setresgid(kChildEffectiveUid, kChildEffectiveUid, kChildEffectiveUid) != 0 ||
            ::setresuid(kChildRealUid, kChildEffectiveUid, kChildRealUid) != 0)
            std::_Exit(3);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of credentials cleared it
        ::prctl(PR_SET_DUMPABLE, 0);
        for (;;) ::pause();
    }
    if (role == "drop-rights") {
        awaitSIGUSR1();
        if (::setresgid(kChildEffectiveUid, kChildEffectiveUid, kChildEffectiveUid) != 0 ||
            ::setresuid(kChildEffectiveUid, kChildEffectiveUid, kChildEffectiveUid) != 0)
            std::_Exit(3);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) ::pause();
    }
    if (role == "exec") {
        awaitSIGUSR1();
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    }
    std::_Exit(2);
}

[[maybe_unused]] const bool kIsChild = [] {
    if (const char* role = std::getenv(kRoleVariable)) beChild(role);
    return false;
}();

class Child {
  public:
    // `blocked`: signals blocked from the child's start.
    explicit Child(const std::string& role, const sigset_t* blocked = nullptr) {
        std::string variable = std::string(kRoleVariable) + "=" + role;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(variable.data());
        env.push_back(nullptr);
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, nullptr};
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        if (blocked) {
            ::posix_spawnattr_setsigmask(&attributes, blocked);
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        if (::posix_spawn(&pid_, exe, nullptr, &attributes, argv, env.data()) != 0) pid_ = -1;
        ::posix_spawnattr_destroy(&attributes);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

using testing::waitFor;

// The nice value the kernel reports for one thread (field 19 of its stat line).
std::optional<int> threadNice(pid_t pid, int tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    ProcessInfo::Record r;
    if (!LinuxProcessInfo::parseStat(line, 4096, r)) return std::nullopt;
    return r.nice;
}

struct VirtualMachine : testing::TestRuntime {
    LinuxProcessInfo info;
    ProcessManager manager{rt, info};

    void refresh() { finish(manager.refresh()); }
    ProcessSnapshot renice(const ProcessSnapshot& s, int nice) {
        auto change = manager.renice(s, nice);
        finish(change);
        return change.result();
    }
    std::optional<ProcessSnapshot> listed(pid_t pid) const {
        for (const auto& p : manager.processes.value())
            if (p.pid == pid) return p;
        return std::nullopt;
    }
};

// The "threads" child's own four, and under ThreadSanitizer the runtime's background thread,
// which it starts with the child's first thread.
#if defined(__SANITIZE_THREAD__)
constexpr int kThreadsChildThreads = 5;
#else
constexpr int kThreadsChildThreads = 4;
#endif

TEST(ProcessesOnTheRealKernel, ReniceReachesEveryThreadOfAChild) {
    Child child("threads");
    ASSERT_GT(child.pid(), 0);
    VirtualMachine m;
    ASSERT_TRUE(waitFor([&] {
        auto threads = m.info.threadIds(child.pid());
        return threads && threads->size() == std::size_t(kThreadsChildThreads);
    }, 30s)) << "all the child's threads";
    m.refresh();
    auto snapshot = m.listed(child.pid());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->threadCount, kThreadsChildThreads);
    EXPECT_EQ(snapshot->executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(snapshot->isModifiable());

    const int target = std::min(snapshot->nice + 7, ProcessManager::kMaximumNice);
    EXPECT_EQ(m.renice(*snapshot, target).nice, target);
    auto threads = m.info.threadIds(child.pid());
    ASSERT_TRUE(threads);
    for (int tid : *threads) EXPECT_EQ(threadNice(child.pid(), tid), target) << "thread " << tid;

    // The same pid with another start time is not this process any more.
    ProcessSnapshot stale = *snapshot;
    *stale.startTime += 1;
    EXPECT_THROW(m.renice(stale, ProcessManager::kMaximumNice), ProcessManagerError);
    for (int tid : *threads) EXPECT_EQ(threadNice(child.pid(), tid), target);
}

// The effective uid the kernel's status file gives for `pid`, read apart from the code tested.
std::optional<std::uint32_t> statusEffectiveUid(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::stringstream text;
    text << in.rdbuf();
    return LinuxProcessInfo::parseEffectiveUid(text.str());
}

TEST(ProcessesOnTheRealKernel, AnotherUsersProcessIsReadWithItsEffectiveUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
    // Not dumpable, so the files in its folder belong to root; real and effective uid differ.
    Child child("other-user");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(waitFor([&] { return statusEffectiveUid(child.pid()) == kChildEffectiveUid; }, 30s));
    LinuxProcessInfo info;
    auto record = info.read(child.pid());
    EXPECT_EQ(record.uid, kChildEffectiveUid);
    EXPECT_FALSE(record.name.empty());
}

// The process's folder stays open between passes: its owner must still be read as it is now.
TEST(ProcessesOnTheRealKernel, AProcessThatBecomesAnotherUserIsReadWithItsNewUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process that becomes another user";
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    Child child("drop-rights", &usr1);
    ASSERT_GT(child.pid(), 0);
    LinuxProcessInfo info;
    std::vector<std::int32_t> pids;
    ASSERT_TRUE(info.processIds(pids));
    EXPECT_EQ(info.read(child.pid()).uid, 0u);

    ASSERT_EQ(::kill(child.pid(), SIGUSR1), 0);
    ASSERT_TRUE(waitFor([&] { return statusEffectiveUid(child.pid()) == kChildEffectiveUid; }, 30s));
    ASSERT_TRUE(info.processIds(pids));
    EXPECT_EQ(info.read(child.pid()).uid, kChildEffectiveUid);
}

TEST(ProcessesOnTheRealKernel, AProcessThatExecsIsListedWithItsNewExecutable) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    Child child("exec", &usr1);
    ASSERT_GT(child.pid(), 0);
    const auto exeLink = "/proc/" + std::to_string(child.pid()) + "/exe";
    LinuxProcessInfo info;
    std::vector<std::int32_t> pids;
    ASSERT_TRUE(info.processIds(pids));
    auto before = info.read(child.pid());
    EXPECT_EQ(before.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());

    const auto sleep = std::filesystem::canonical("/bin/sleep");
    ASSERT_EQ(::kill(child.pid(), SIGUSR1), 0);
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        return std::filesystem::read_symlink(exeLink, error) == sleep;
    }, 30s));
    // Same pid, same start time, another image.
    ASSERT_TRUE(info.processIds(pids));
    auto after = info.read(child.pid());
    EXPECT_EQ(after.startTime, before.startTime);
    EXPECT_EQ(after.executablePath, sleep.string());
}

std::size_t openDescriptors() {
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Every reader of a program together keeps at most half the descriptors it may open, however
// many it has (the tests make one per simulated machine): on a machine with more processes than
// that, two readers each keeping half would leave the program nothing to open a file with.
TEST(ProcessesOnTheRealKernel, ReadersOfOneProgramTogetherKeepAtMostHalfItsDescriptors) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::size_t before = openDescriptors();
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, before + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        // More processes than half the limit can keep, wherever the test runs.
        std::vector<std::unique_ptr<Child>> children;
        for (std::size_t i = 0; i < low.rlim_cur / 4 + 4; ++i) children.push_back(std::make_unique<Child>("threads"));
        LinuxProcessInfo first;
        LinuxProcessInfo second;
        for (LinuxProcessInfo* info : {&first, &second}) {
            std::vector<std::int32_t> pids;
            ASSERT_TRUE(info->processIds(pids));
            ASSERT_GT(pids.size(), low.rlim_cur / 4);
            for (const auto pid : pids) info->read(pid);
        }
        // Each reader's /proc folder, and what they keep.
        EXPECT_LE(openDescriptors(), before + 2 + low.rlim_cur / 2);
        for (const auto& child : children) EXPECT_TRUE(second.read(child->pid()).startTime) << "a descriptor short";
    }
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(ProcessesOnTheRealKernel, AChildThatEndsBetweenReadsIsGoneAndLeavesNoDescriptor) {
    LinuxProcessInfo info;
    std::vector<std::int32_t> pids;
    ASSERT_TRUE(info.processIds(pids));
    const std::size_t before = openDescriptors();
    auto child = std::make_unique<Child>("threads");
    const pid_t pid = child->pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(info.read(pid).startTime);

    child.reset();  // killed and reaped
    auto gone = info.read(pid);
    EXPECT_EQ(gone.startTime, std::nullopt);
    EXPECT_EQ(gone.uid, std::nullopt);
    EXPECT_EQ(gone.executablePath, std::nullopt);
    ASSERT_TRUE(info.processIds(pids));
    ASSERT_TRUE(info.processIds(pids));
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ProcessesOnTheRealKernel, TheHogDetectorFlagsABusyChildButNotASleepingOne) {
    Child busy("busy");
    Child sleeper("threads");
    ASSERT_GT(busy.pid(), 0);
    ASSERT_GT(sleeper.pid(), 0);
    VirtualMachine m;
    // The same lists go to a detector with nothing in front and one with the busy child in front.
    SimulatedWorkspace background;
    SimulatedWorkspace busyInFront;
    busyInFront.setFrontmostApplicationPid(busy.pid());
    BackgroundHogDetector detector(m.rt, background, static_cast<std::uint32_t>(::getuid()));
    BackgroundHogDetector skipping(m.rt, busyInFront, static_cast<std::uint32_t>(::getuid()));
    for (auto* d : {&detector, &skipping}) {
        d->isEnabled.set(true);
        d->configuration.set({0.15, 2, 1800});
    }

    auto cpuTicks = [&] { return m.info.read(busy.pid()).cpuTicks.value_or(0); };
    auto reports = [&](const BackgroundHogDetector& d, pid_t pid) {
        const auto& hogs = d.hogs.value();
        auto it = std::find_if(hogs.begin(), hogs.end(), [&](const HogReport& h) { return h.pid == pid; });
        return it == hogs.end() ? std::nullopt : std::optional<HogReport>(*it);
    };
    // Each pass comes one virtual second after the last, once the child has used at least a
    // fifth of a real second of CPU: a share of 0.2 at least.
    const std::uint64_t enough = std::uint64_t(m.info.clockTicksPerSecond()) / 5;
    for (int pass = 0; pass < 6 && !reports(detector, busy.pid()); ++pass) {
        const std::uint64_t before = cpuTicks();
        ASSERT_TRUE(waitFor([&] { return cpuTicks() >= before + enough; }, 30s));
        m.clock.advance(1s);
        m.refresh();
        detector.observe(m.manager.processes.value());
        skipping.observe(m.manager.processes.value());
    }
    auto hog = reports(detector, busy.pid());
    ASSERT_TRUE(hog);
    EXPECT_GE(hog->activeSeconds, 2);
    EXPECT_GE(hog->averageCPU, 0.15);
    EXPECT_GE(hog->peakCPU, hog->averageCPU);
    EXPECT_FALSE(reports(detector, sleeper.pid()));
    EXPECT_FALSE(reports(skipping, busy.pid())) << "the frontmost application is never a background hog";
}

TEST(ProcessesOnTheRealKernel, OwnFreedHeapGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator serves malloc; glibc's heap has nothing to give back";
#endif
    // Small blocks below a block that stays: freeing them leaves a hole the allocator keeps
    // until it is asked to give it back. Called through pointers the compiler cannot see
    // through: clang drops a malloc whose block is only filled and freed.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    std::vector<char*> blocks;
    for (int i = 0; i < 16384; ++i) {
        blocks.push_back(static_cast<char*>(allocate(4000)));
        std::memset(blocks.back(), 1, 4000);
    }
    char* keep = static_cast<char*>(allocate(4000));
    std::memset(keep, 1, 4000);
    for (char* b : blocks) release(b);
    EXPECT_GE(relieveOwnMemory(), 16u << 20);
    release(keep);
}

}  // namespace
}  // namespace vtl

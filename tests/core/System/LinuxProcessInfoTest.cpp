/*
 * Checks LinuxProcessInfo, which turns the text the kernel writes under /proc into ProcessInfo
 * records. It first feeds built strings to the static parsers, then points instances at a
 * temporary root holding a hand-made /proc tree, and last runs against the running kernel. The
 * helpers statLine and statusText build stat and status text in the layout those parsers read, so
 * each case varies only the fields it checks. Instances can be given a root, the user's uid and
 * whether executable links of other users' processes are followed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxProcessInfo.h"

namespace vtl {
namespace {

using monitortest::TempRoot;

// A /proc/<pid>/stat line as the kernel writes it, with the fields that are read.
std::string statLine(int pid, const std::string& name, std::uint64_t utime, std::uint64_t stime, int nice, int threads,
                     std::uint64_t start, std::uint64_t flags = 4194560) {
    // After the closing parenthesis come state, parent, group, session, terminal, foreground
    // group, flags, four fault counts, utime, stime, two child times, priority, nice, thread
    // count, one unused field, start time, virtual size and then 812 resident pages.
    return std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " + std::to_string(pid) +
           " 0 -1 " + std::to_string(flags) + " 120 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 " +
           std::to_string(nice) + " " + std::to_string(threads) + " 0 " + std::to_string(start) +
           " 9990144 812 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

std::string statusText(const std::string& escapedName, unsigned realUid, unsigned effectiveUid) {
    // The Uid line holds the real uid and then the effective one three times, so only a parser
    // that takes the second number passes the cases that set the two apart.
    return "Name:\t" + escapedName + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t1\nNgid:\t0\nPid:\t1\n" +
           "PPid:\t0\nTracerPid:\t0\nUid:\t" + std::to_string(realUid) + "\t" + std::to_string(effectiveUid) + "\t" +
           std::to_string(effectiveUid) + "\t" + std::to_string(effectiveUid) + "\nGid:\t0\t0\t0\t0\n";
}

TEST(LinuxProcessInfo, StatLinesWithHostileNames) {
    struct Case {
        const char* what;
        std::string name;
    };
    // Each name runs up to the last ')' of the line, so names holding ')' or text that looks like
    // later fields come back whole only if the split is made there.
    const Case cases[] = {
        {"plain", "bash"},
        {"a name that imitates the fields", "x) R 1 2"},
        {"sixteen closing parentheses", std::string(16, ')')},
        {"newlines and an opening parenthesis", "a\n(b\n"},
        {"bytes that are not UTF-8", "\xff\xfe\xc3"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessInfo::Record r;
        // cpuTicks is utime plus stime, 250 + 50 = 300, and residentBytes is the 812 pages times
        // the page size passed in, here 4096.
        ASSERT_TRUE(LinuxProcessInfo::parseStat(statLine(4321, c.name, 250, 50, -5, 7, 123456), 4096, r));
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.cpuTicks, 300u);
        EXPECT_EQ(r.nice, -5);
        EXPECT_EQ(r.threadCount, 7);
        EXPECT_EQ(r.startTime, 123456u);
        EXPECT_EQ(r.residentBytes, 812u * 4096);
    }
    ProcessInfo::Record untouched;
    untouched.name = "kept";
    // These fail for being empty, for having no closing parenthesis, for having too few fields, or
    // for holding a non-number where utime stands; the name check shows that a failed parse leaves
    // the record as it was.
    for (const char* bad : {"", "12 (no end S 1 2 3", "12 (short) S 1 2 3\n", "12 (nan) S 1 2 3 4 5 6 7 8 9 10 x 1"}) {
        EXPECT_FALSE(LinuxProcessInfo::parseStat(bad, 4096, untouched)) << bad;
        EXPECT_EQ(untouched.name, "kept");
    }
}

TEST(LinuxProcessInfo, EffectiveUidAndDeletedExecutables) {
    // Real uid 1000 and effective uid 0 give 0: the second number is the one taken.
    EXPECT_EQ(LinuxProcessInfo::parseEffectiveUid(statusText("x", 1000, 0)), 0u);
    // An escaped newline in the name cannot pose as a uid line.
    EXPECT_EQ(LinuxProcessInfo::parseEffectiveUid(statusText("a\\nUid:\\t7\\t7", 1000, 1001)), 1001u);
    EXPECT_EQ(LinuxProcessInfo::parseEffectiveUid("Name:\tx\nGid:\t0\t0\n"), std::nullopt);
    // A Uid line with no second number yields no uid rather than the real one.
    EXPECT_EQ(LinuxProcessInfo::parseEffectiveUid("Name:\tx\nUid:\t5\n"), std::nullopt);

    EXPECT_EQ(LinuxProcessInfo::withoutDeletedMark("/opt/app/bin/app (deleted)"), "/opt/app/bin/app");
    EXPECT_EQ(LinuxProcessInfo::withoutDeletedMark("/opt/app/bin/app"), "/opt/app/bin/app");
    // Only the trailing mark is cut, so a path that is nothing but the mark becomes empty.
    EXPECT_EQ(LinuxProcessInfo::withoutDeletedMark(" (deleted)"), "");
}

TEST(LinuxProcessInfo, ReadsAProcessTreeUnderItsRoot) {
    TempRoot root;
    const unsigned me = 1000;
    // 200: the user's own editor whose binary was replaced by an update.
    root.write("/proc/200/stat", statLine(200, "editor", 400, 100, 0, 3, 5000));
    root.write("/proc/200/status", statusText("editor", me, me));
    std::filesystem::create_symlink("/opt/editor/bin/editor (deleted)", root.path / "proc/200/exe");
    // 300: another user's process; its link exists but is not followed.
    root.write("/proc/300/stat", statLine(300, "daemon", 1, 1, 10, 1, 6000));
    root.write("/proc/300/status", statusText("daemon", 0, 0));
    std::filesystem::create_symlink("/usr/sbin/daemon", root.path / "proc/300/exe");
    // 400: listed, then gone before it could be read.
    std::filesystem::create_directories(root.path / "proc/400");
    // Not processes.
    root.write("/proc/self/stat", "x");
    root.write("/proc/12a/stat", "x");
    root.write("/proc/meminfo", "MemTotal: 1 kB\n");

    // With the last argument false, the executable link is followed only for processes owned by
    // `me`, as 300 shows below.
    LinuxProcessInfo info(root.path, me, /*readsEveryPath=*/false);
    std::vector<std::int32_t> pids;
    ASSERT_TRUE(info.processIds(pids));
    std::sort(pids.begin(), pids.end());
    // Only names made of digits count as processes; 400 is listed though its folder is empty,
    // while self, 12a and meminfo are not.
    EXPECT_EQ(pids, (std::vector<std::int32_t>{200, 300, 400}));

    const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    auto editor = info.read(200);
    EXPECT_EQ(editor.name, "editor");
    EXPECT_EQ(editor.executablePath, "/opt/editor/bin/editor");
    EXPECT_EQ(editor.uid, me);
    // This instance is given no page size, so the 812 pages are multiplied by the system's.
    EXPECT_EQ(editor.residentBytes, 812 * page);
    // 400 + 100 ticks of user and system time.
    EXPECT_EQ(editor.cpuTicks, 500u);
    EXPECT_EQ(editor.threadCount, 3);
    EXPECT_EQ(editor.startTime, 5000u);

    auto daemon = info.read(300);
    EXPECT_EQ(daemon.uid, 0u);
    EXPECT_EQ(daemon.nice, 10);
    EXPECT_EQ(daemon.executablePath, std::nullopt);
    EXPECT_EQ(LinuxProcessInfo(root.path, me, /*readsEveryPath=*/true).read(300).executablePath, "/usr/sbin/daemon");

    // A process whose files are gone still gives a record with its pid, an empty name, the
    // optional fields unset and no memory.
    auto gone = info.read(400);
    EXPECT_EQ(gone.pid, 400);
    EXPECT_EQ(gone.name, "");
    EXPECT_EQ(gone.uid, std::nullopt);
    EXPECT_EQ(gone.startTime, std::nullopt);
    EXPECT_EQ(gone.residentBytes, 0u);
    // With no task folder there is no thread list at all, which differs from an empty one.
    EXPECT_EQ(info.threadIds(400), std::nullopt);

    // A root with no proc folder makes the listing report failure.
    EXPECT_FALSE(LinuxProcessInfo(root.path / "nowhere").processIds(pids));
}

TEST(LinuxProcessInfo, NamesTheKernelCutAreCompletedAndKernelThreadsAreMarked) {
    // Names the kernel cut at 15 bytes: completed from the command line's program, else from
    // the executable; a command line that names something else leaves the name as it is.
    struct Case {
        const char* what;
        std::string cut;
        std::string cmdline;
        std::optional<std::string> executable;
        std::string expected;
    };
    // The explicit length keeps the NULs between the arguments, which a plain char pointer would
    // stop at.
    const std::string cmd = std::string("/usr/lib/x/vantorel_ui_tests\0--gtest_filter=x\0", 47);
    // A cut name is replaced only by the last path part of the first argument, or else of the
    // executable with its deleted mark stripped, and only when that part begins with the cut name.
    const Case cases[] = {
        {"from the command line", "vantorel_ui_tes", cmd, std::nullopt, "vantorel_ui_tests"},
        {"from the executable", "gnome-shell-cal", std::string("gjs\0", 4), "/usr/libexec/gnome-shell-calendar-server",
         "gnome-shell-calendar-server"},
        {"a deleted executable", "gnome-shell-cal", "", "/usr/libexec/gnome-shell-calendar-server (deleted)",
         "gnome-shell-calendar-server"},
        {"nothing that completes it", "python3.11-scri", std::string("python3\0s.py\0", 13), "/usr/bin/python3.11",
         "python3.11-scri"},
        {"nothing at all", "kworker/u16:3-e", "", std::nullopt, "kworker/u16:3-e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxProcessInfo::fullName(c.cut, c.cmdline, c.executable), c.expected) << c.what;

    TempRoot root;
    const unsigned me = 1000;
    root.write("/proc/500/stat", statLine(500, "vantorel_ui_tes", 1, 1, 0, 4, 7000));
    root.write("/proc/500/status", statusText("vantorel_ui_tes", me, me));
    root.write("/proc/500/cmdline", cmd);
    // A kernel thread (PF_KTHREAD), run as root: named as the kernel names it.
    root.write("/proc/2/stat", statLine(2, "kdamond.0", 1, 1, 0, 1, 10, 0x00208040));
    root.write("/proc/2/status", statusText("kdamond.0", 0, 0));
    LinuxProcessInfo info(root.path, me, /*readsEveryPath=*/false);
    const auto ui = info.read(500);
    // The 15-byte stat name is completed from the first argument written to cmdline above.
    EXPECT_EQ(ui.name, "vantorel_ui_tests");
    EXPECT_FALSE(ui.isKernelThread);
    // Read once per image: a later change of the command line is not read again.
    root.write("/proc/500/cmdline", std::string("vantorel_ui_tes_other\0", 22));
    EXPECT_EQ(info.read(500).name, "vantorel_ui_tests");
    const auto kernel = info.read(2);
    // Kernel threads keep their stat name; the flag comes from the flags field of the stat line.
    EXPECT_EQ(kernel.name, "kdamond.0");
    EXPECT_TRUE(kernel.isKernelThread);
}

TEST(LinuxProcessInfo, ThisProcessOnTheRealKernel) {
    // Default construction reads this machine's own /proc.
    LinuxProcessInfo info;
    std::vector<std::int32_t> pids;
    ASSERT_TRUE(info.processIds(pids));
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    auto self = info.read(::getpid());
    // The uid recorded is the effective one, as parseEffectiveUid picks it.
    EXPECT_EQ(self.uid, ::geteuid());
    EXPECT_EQ(self.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
    // This test program's name is longer than the 15 bytes the kernel keeps.
    EXPECT_EQ(self.name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_FALSE(self.isKernelThread);
    EXPECT_GT(self.residentBytes, 0u);
    EXPECT_GE(self.threadCount, 1);
    // A live process has a start time; only its presence is checked.
    EXPECT_TRUE(self.startTime);
    auto threads = info.threadIds(::getpid());
    ASSERT_TRUE(threads);
    // The main thread's id equals the pid, so it must be among the thread ids.
    EXPECT_NE(std::find(threads->begin(), threads->end(), ::getpid()), threads->end());
    EXPECT_EQ(info.clockTicksPerSecond(), ::sysconf(_SC_CLK_TCK));
}

}  // namespace
}  // namespace vtl

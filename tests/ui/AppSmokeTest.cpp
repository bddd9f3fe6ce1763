// Starts the real program on a virtual X server with the simulated Mac, waits for its strip,
// takes a screenshot, opens and closes the popover with the mouse, and quits through the
// context menu's quit item. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/WaitFor.h"
#include "platform/Version.h"
#include "ui/XvfbScript.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vtl::testing::onPath;

// The steps, in the shell, because they drive the X server from outside the program.
constexpr const char* kScript = R"SH(
app="$1"; out="$2"; log="$out/smoke-app.log"
started_background() { [ "$(grep -c 'mode=background' "$log")" -ge "$1" ]; }

start_on_sim "$app" "$log" || exit $?
# The first tiles: the item has grown past its 24-px minimum.
wait_for 30 '[ "$(xdotool getwindowgeometry --shell "$strip" | sed -n "s/^WIDTH=//p")" -gt 24 ]' || exit 12
eval "$(xdotool getwindowgeometry --shell "$strip")"
echo "STRIP x=$X y=$Y w=$WIDTH h=$HEIGHT"
# Live tiles: the strip redraws with new readings (the CPU label needs a second sample).
import -window "$strip" "$out/smoke-strip-first.png" || exit 13
changed() {
  import -window "$strip" "$out/smoke-strip-now.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$out/smoke-strip-first.png" "$out/smoke-strip-now.png" null: 2>&1 | cut -d' ' -f1)" != "0" ]
}
wait_for 30 changed || exit 23
rm -f "$out/smoke-strip-first.png" "$out/smoke-strip-now.png"
import -window root "$out/smoke-screenshot.png" || exit 13

# Left click opens the popover; a second click on the item closes it without reopening.
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 14
wait_for 20 'grep -q "mode=active" "$log"' || exit 15
before=$(grep -c 'mode=background' "$log")
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 16
wait_for 20 "started_background $((before + 1))" || exit 17
visible "Vantorel Popover" && { echo "popover reopened"; exit 18; }
echo "POPOVER ok"

# Right click opens the context menu; its last item quits.
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 3
wait_for 20 'visible "Vantorel Menu"' || exit 19
menu=$(xdotool search --onlyvisible --name "Vantorel Menu" | head -1)
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + 20)) $((Y + HEIGHT - 12)) click 1
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 20
wait $pid; rc=$?
trap - EXIT
echo "APP_EXIT $rc"
grep -q "User requested quit via context menu" "$log" || exit 21
grep -q "Vantorel terminating" "$log" || exit 22
exit $rc
)SH";

TEST(AppSmoke, StripPopoverAndQuitThroughTheMenu) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";

    const fs::path out = fs::path(VTL_BINARY_DIR);
    const fs::path home = fs::temp_directory_path() / ("vantorel-smoke-" + std::to_string(::getpid()));
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "smoke.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    fs::remove(out / "smoke-screenshot.png");

    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, out.string()));
    const int status = run.status;
    const std::string& output = run.output;
    std::ifstream logFile(out / "smoke-app.log");
    std::stringstream appLog;
    appLog << logFile.rdbuf();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "script status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
        << output << "\n--- app log ---\n"
        << appLog.str();
    EXPECT_NE(output.find("POPOVER ok"), std::string::npos) << output;
    EXPECT_NE(output.find("APP_EXIT 0"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(out / "smoke-screenshot.png"));
    const auto launch = appLog.str().find("Vantorel launching (");
    ASSERT_NE(launch, std::string::npos) << appLog.str();
    EXPECT_NE(appLog.str().find(", Linux ", launch), std::string::npos) << appLog.str();
    fs::remove_all(home);
}

}  // namespace

namespace {

// The program run by the shell under the given environment.
vtl::testing::ScriptRun runApp(const std::string& env, const std::string& args = "") {
    return vtl::testing::runShell(env + " '" + VTL_APP_BIN + "' " + args);
}

// A session it cannot show itself in: one clear line on stderr and exit status 1, before the
// toolkit tries (and aborts with its own message). The advice names the program as it was
// started: an installed copy by its name, not a make target of the source tree.
TEST(AppSmoke, WithoutAUsableDisplayItSaysWhatItNeedsInOneLine) {
    // A display number no X server answers on.
    int silent = 4700 + ::getpid() % 1000;
    while (fs::exists(fmt::format("/tmp/.X11-unix/X{}", silent)) || fs::exists(fmt::format("/tmp/.X{}-lock", silent)))
        ++silent;
    // An installed copy, started by its name from the search path.
    const fs::path bin = fs::temp_directory_path() / fmt::format("vantorel-path-{}", ::getpid());
    fs::create_directories(bin);
    fs::create_symlink(VTL_APP_BIN, bin / "Vantorel");
    struct Case {
        std::string env;
        std::string command;
        std::vector<std::string> says;
    };
    const std::string app = std::string("'") + VTL_APP_BIN + "'";
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    const Case cases[] = {
        {noDisplay, app, {"needs a graphical display", std::string("xvfb-run -a ") + VTL_APP_BIN}},
        {noDisplay + " PATH='" + bin.string() + ":/usr/bin:/bin'",
         "Vantorel",
         {"needs a graphical display", "xvfb-run -a Vantorel"}},
        // Asking Qt for Wayland where there is neither display.
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland", app, {"needs a graphical display"}},
        // A Wayland session without Xwayland: the strip docks through X11 only.
        {"env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-vtl-test",
         app,
         {"Vantorel needs an X server: this Wayland session has none", "enable Xwayland"}},
        // Also where the session asks Qt programs for their native Wayland backend.
        {"env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-vtl-test",
         app,
         {"Vantorel needs an X server: this Wayland session has none"}},
        // DISPLAY names a server that is not there.
        {fmt::format("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:{}", silent),
         app,
         {fmt::format(
             "Vantorel cannot open the display \":{}\" (DISPLAY): no X server answers there, or it refused the connection.",
             silent)}},
        {fmt::format("env -u WAYLAND_DISPLAY DISPLAY=:{} QT_QPA_PLATFORM=wayland", silent),
         app,
         {"Vantorel cannot open the display"}},
    };
    for (const Case& c : cases) {
        const auto run = vtl::testing::runShell(c.env + " " + c.command);
        const std::string& output = run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << c.env << " ended by a signal: " << output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << c.env << "\n" << output;
        for (const std::string& text : c.says)
            EXPECT_NE(output.find(text), std::string::npos) << c.env << "\n" << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.env << "\n" << output;
        EXPECT_EQ(output.find("make run"), std::string::npos) << output;
        EXPECT_EQ(output.find("Qt platform plugin"), std::string::npos) << output;
    }
    fs::remove_all(bin);
}

// A termination signal at the program's first instant ends it with status 0: here it comes
// while the program still waits for its X server to answer (an address that takes the
// connection and never says a word), before anything of the toolkit exists.
TEST(AppSmoke, ATerminationSignalAtTheFirstInstantEndsWithStatusZero) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int display = -1;
    for (int n = 50 + ::getpid() % 200; n < 1000 && display < 0; ++n) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(uint16_t(6000 + n));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) display = n;
    }
    ASSERT_GE(display, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string env = fmt::format("DISPLAY=127.0.0.1:{}", display);
        ::putenv(const_cast<char*>(env.c_str()));
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execl(VTL_APP_BIN, VTL_APP_BIN, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int connection = -1;
    const bool connected = vtl::testing::waitFor(
        [&] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) connection = ::accept(listener, nullptr, nullptr);
            return connection >= 0;
        },
        std::chrono::seconds(20));
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended =
        vtl::testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (connection >= 0) ::close(connection);
    ::close(listener);
    ASSERT_TRUE(connected) << "the program never reached its X server";
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? fmt::format("ended by signal {}", WTERMSIG(status))
                                : fmt::format("status {}", WEXITSTATUS(status)));
}

// The platform the command line names is the one the start looks at: offscreen needs no
// display, so the program starts where neither DISPLAY nor WAYLAND_DISPLAY is set.
TEST(AppSmoke, ThePlatformTheCommandLineNamesIsTheOneItStartsOn) {
    const fs::path log = fs::temp_directory_path() / fmt::format("platform-{}.log", ::getpid());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("VANTOREL_PLATFORM", "sim", 1);
        std::FILE* out = std::freopen(log.c_str(), "w", stderr);
        if (!out) ::_exit(126);
        ::execl(VTL_APP_BIN, VTL_APP_BIN, "-style", "fusion", "-platform", "offscreen", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto said = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    int status = 0;
    bool ended = false;
    const bool shown = vtl::testing::waitFor(
        [&] {
            ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || said().find("language picker shown") != std::string::npos;
        },
        std::chrono::seconds(30)) && !ended;
    if (!ended) {
        ::kill(pid, SIGTERM);
        ended = vtl::testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string output = said();
    fs::remove(log);
    EXPECT_TRUE(shown) << output;
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output.find("needs a graphical display"), std::string::npos) << output;
}

// What bug reports and scripts ask first; answered anywhere, with or without a display.
TEST(AppSmoke, VersionIsAnsweredWithoutADisplay) {
    const auto run = runApp("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "--version");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output, "Vantorel " + std::string(vtl::kVersion) + "\n");
}

// The command line is answered before anything starts, with or without a display (here
// without: a program that went on would say it needs one): help on standard output with status
// 0, a wrong line on standard error with status 2, as the fan helper does. The toolkit's own
// options pass on to it.
TEST(AppSmoke, TheCommandLineIsAnsweredBeforeAnythingStarts) {
    struct Case {
        std::string args;
        int status;
        std::string out;  // the start of standard output
        std::string err;  // the start of standard error
    };
    const std::string usage = "Usage: Vantorel [--help | --version] [toolkit options]\n";
    const std::string display = "Vantorel needs a graphical display";
    const Case cases[] = {
        {"--help", 0, usage, ""},
        {"-h", 0, usage, ""},
        {"--version --help", 0, usage, ""},
        {"--bogus", 2, "", "Vantorel: unknown option --bogus\n\n" + usage},
        {"--bogus=1", 2, "", "Vantorel: unknown option --bogus\n\n" + usage},
        {"-x", 2, "", "Vantorel: unknown option -x\n\n" + usage},
        {"--help -x", 2, "", "Vantorel: unknown option -x\n\n" + usage},
        {"monitor", 2, "", "Vantorel: unexpected argument \"monitor\"\n\n" + usage},
        {"-style", 2, "", "Vantorel: -style needs a value\n\n" + usage},
        // The toolkit's options, with their values, go on to the toolkit.
        {"-reverse -style fusion --platformtheme=gtk3 -session 1a2b", 1, "", display},
        {"-platform xcb --qwindowtitle \"a title\" -name vt", 1, "", display},
        // The display the command line names is the one looked for, whatever DISPLAY says.
        {"-display :65000", 1, "", "Vantorel cannot open the display \":65000\" (-display): no X server"},
        {"--display=:65000 -style fusion", 1, "", "Vantorel cannot open the display \":65000\" (-display)"},
        {"-display", 2, "", "Vantorel: -display needs a value\n\n" + usage},
    };
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    auto begins = [](const std::string& text, const std::string& start) {
        return start.empty() ? text.empty() : text.starts_with(start);
    };
    for (const Case& c : cases) {
        const auto out = runApp(noDisplay, c.args + " 2>/dev/null");
        const auto err = runApp(noDisplay, c.args + " 2>&1 >/dev/null");
        ASSERT_TRUE(WIFEXITED(out.status) && WIFEXITED(err.status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(out.status), c.status) << c.args << "\n" << out.output << err.output;
        EXPECT_TRUE(begins(out.output, c.out)) << c.args << "\n--- standard output ---\n" << out.output;
        EXPECT_TRUE(begins(err.output, c.err)) << c.args << "\n--- standard error ---\n" << err.output;
    }
}

}  // namespace

namespace {

// A termination signal while the popover is open: the program quits without starting its
// sampling loop again on the way out.
constexpr const char* kSignalScript = R"SH(
app="$1"; log="$2"
start_on_sim "$app" "$log" || exit $?
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 12
wait_for 20 'grep -q "mode=active" "$log"' || exit 13
kill -TERM $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 14
wait $pid; rc=$?
trap - EXIT
echo "APP_EXIT $rc"
exit $rc
)SH";

TEST(AppSmoke, ATerminationSignalQuitsWithoutRestartingTheLoop) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path home = fs::temp_directory_path() / ("vantorel-signal-" + std::to_string(::getpid()));
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "signal.sh";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kSignalScript;

    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, log.string()));
    std::ifstream logFile(log);
    std::stringstream appLog;
    appLog << logFile.rdbuf();
    const std::string text = appLog.str();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output << "\n--- app log ---\n" << text;
    const auto received = text.find("Received signal 15");
    ASSERT_NE(received, std::string::npos) << text;
    EXPECT_EQ(text.find("MetricsCoordinator started", received), std::string::npos) << text;
    EXPECT_EQ(text.find("Polling mode", received), std::string::npos) << text;
    EXPECT_NE(text.find("Vantorel terminating", received), std::string::npos) << text;
    fs::remove_all(home);
}

}  // namespace

namespace {

std::string runScript(const char* name, const char* body, const fs::path& log) {
    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-{}-{}", name, ::getpid());
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "script.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << body;
    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, log.string()));
    EXPECT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, vtl::testing::fileText(log));
    fs::remove_all(home);
    return run.output;
}

// The strip's menu answers its items' keys while it is open, pressed through the window system.
constexpr const char* kMenuKeysScript = R"SH(
app="$1"; log="$2"
VANTOREL_DEBUG=1 start_on_sim "$app" "$log" || exit $?
strip_place
open_menu() {
  xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 3
  wait_for 20 'visible "Vantorel Menu"' || exit 12
}
open_menu
xdotool key ctrl+r
wait_for 10 '! visible "Vantorel Menu"' || exit 13
wait_for 10 'grep -q "Refresh requested" "$log"' || exit 14
echo "CTRL+R ok"
open_menu
xdotool key ctrl+comma
wait_for 20 'visible "Vantorel Popover"' || exit 15
# Closed by the strip's click, which needs no keyboard focus to have arrived.
xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 16
echo "CTRL+, ok"
open_menu
xdotool key ctrl+q
wait_for 10 '! kill -0 $pid 2>/dev/null' || exit 17
wait $pid; rc=$?
trap - EXIT
grep -q "User requested quit via context menu" "$log" || exit 18
echo "CTRL+Q ended with $rc"
exit $rc
)SH";

TEST(AppSmoke, TheMenusKeysWorkWhileItIsOpen) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path log = fs::path(VTL_BINARY_DIR) / "menu-keys-app.log";
    const std::string output = runScript("menu-keys", kMenuKeysScript, log);
    for (const char* step : {"CTRL+R ok", "CTRL+, ok", "CTRL+Q ended with 0"})
        EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;
}

// One program per user and display: a second start opens the running one's popover and ends
// with status 0 and one line; two starts at the same moment leave one strip; the display
// named by -display is the one both starts use.
constexpr const char* kSecondStartScript = R"SH(
app="$1"; log="$2"
start_on_sim "$app" "$log" || exit $?
strips() { xdotool search --onlyvisible --name "^Vantorel$" 2>/dev/null | wc -l; }
second=$(VANTOREL_PLATFORM=sim "$app" 2>&1); rc=$?
echo "SECOND: $second (status $rc)"
[ "$rc" = 0 ] || exit 20
[ "$second" = "Vantorel is already running on this display: its window is brought forward." ] || exit 21
wait_for 20 'visible "Vantorel Popover"' || exit 22
[ "$(strips)" = 1 ] || exit 23
grep -q "Started again: showing the popover" "$log" || exit 24
echo "HANDED OVER ok"
kill -TERM $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 25
wait $pid || exit 26
# Two at the same moment.
VANTOREL_PLATFORM=sim "$app" >"$log.a" 2>&1 & a=$!
VANTOREL_PLATFORM=sim "$app" >"$log.b" 2>&1 & b=$!
trap 'kill -9 $a $b 2>/dev/null' EXIT
ended() { ! kill -0 $a 2>/dev/null || ! kill -0 $b 2>/dev/null; }
wait_for 30 ended || exit 30
if kill -0 $a 2>/dev/null; then first=$a; gone=$b; out="$log.b"; else first=$b; gone=$a; out="$log.a"; fi
wait $gone || exit 31
grep -q "already running" "$out" || exit 32
wait_for 30 '[ "$(strips)" = 1 ]' || exit 33
kill -TERM $first
wait_for 30 '! kill -0 $first 2>/dev/null' || exit 34
wait $first || exit 35
trap - EXIT
echo "AT ONCE ok"
# The display named on the command line, with DISPLAY unset, and then with DISPLAY naming a
# display where no server answers: the program starts there, and a second start finds it there.
x="$DISPLAY"
env -u DISPLAY VANTOREL_PLATFORM=sim "$app" -display "$x" 2>"$log.c" & c=$!
trap 'kill -9 $c 2>/dev/null' EXIT
wait_for 30 'visible "^Vantorel$"' || exit 40
grep -q "MenuBarController initialized" "$log.c" || exit 41
second=$(DISPLAY=:65000 VANTOREL_PLATFORM=sim "$app" --display="$x" 2>&1); rc=$?
echo "BY OPTION: $second (status $rc)"
[ "$rc" = 0 ] && [ "$second" = "Vantorel is already running on this display: its window is brought forward." ] || exit 42
wait_for 20 'visible "Vantorel Popover"' || exit 43
[ "$(strips)" = 1 ] || exit 44
kill -TERM $c
wait_for 30 '! kill -0 $c 2>/dev/null' || exit 45
wait $c || exit 46
trap - EXIT
echo "BY OPTION ok"
)SH";

TEST(AppSmoke, ASecondStartHandsOverToTheRunningOne) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path log = fs::path(VTL_BINARY_DIR) / "second-start-app.log";
    const std::string output = runScript("second-start", kSecondStartScript, log);
    for (const char* step : {"HANDED OVER ok", "AT ONCE ok", "BY OPTION ok"})
        EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;
}

}  // namespace

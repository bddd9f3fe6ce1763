// Quitting ends the real program within its bound whatever a disk or driver is doing, on a
// virtual X server, with a folder whose disk does not answer (a FUSE file system of the test's
// own, whose held calls let the program end as a hard network mount does): a history export
// whose write or fsync never returns, a settings save whose fsync never returns or is slow, and
// a sensor whose read never returns. Each case quits with one SIGTERM or two (or the session
// ends with its X server), and looks at how long the program took to end, its status, what its
// log names, the temporary files left in the folder, and whether a new start during the quit
// starts. Every wait is for a condition,
// with a deadline; every mount is unmounted and every process ended, pass or fail.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"SH(
app="$1"; hangingfs="$2"; mnt="$3"; log="$4"; press="$5"; kind="$6"; signals="$7"; shift 7
pid=""; second=""; fspid=""; helpers=""
cleanup() {
  kill -9 $pid $second 2>/dev/null
  if [ -n "$fspid" ]; then kill $fspid 2>/dev/null; wait $fspid 2>/dev/null; fi
  fusermount3 -u -z "$mnt" 2>/dev/null
  kill $helpers 2>/dev/null
}
trap cleanup EXIT
export XDG_CACHE_HOME="$HOME/cache"
conf="$XDG_CONFIG_HOME/vantorel"

# The folder whose disk does not answer, with the calls the rest of the line names held.
mount_hanging_folder "$@"
temporaries() { ls -A "$mnt" | grep '^\.' | tr '\n' ' '; }

start() {  # the program, its log in $log; sets pid
  "$@" 2>"$log" &
  pid=$!
  wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 10
  wait_for 30 'visible "^Vantorel$"' || exit 11
  strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
  strip_place
}

case "$kind" in
  export)
    # The export's Save As opens in the home folder: the program's home is the held folder.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    helpers="$!"
    wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 12
    mkdir -p "$conf"
    echo '{"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true}"}' > "$conf/defaults.json"
    start env HOME="$mnt" VANTOREL_PLATFORM=sim "$app"
    menu_entry 3
    wait_for 20 'visible "Vantorel Dashboard"' || exit 13
    /usr/bin/python3 "$press" Settings "Export history as CSV …" || exit 14
    # Over the file that is there, once the dialog has asked.
    if [ -e "$mnt/Vantorel-History.csv" ]; then
      /usr/bin/python3 "$press" Save Yes || exit 15
    else
      /usr/bin/python3 "$press" Save || exit 15
    fi
    wait_for 20 'held write || held fsync' || exit 16
    ;;
  settings|display)
    # The settings folder is the held one, empty: the first-run picker asks, and its choice is
    # the save that is held.
    # Ended by its toolkit, the program leaves through exit(), where a sanitizer build's leak
    # check stops every thread first: the held fsync's thread, waiting in the kernel, never
    # stops, and the check would wait for good. That end alone is not checked for leaks.
    leaks=""
    [ "$kind" = display ] && leaks="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    start env $leaks VANTOREL_PLATFORM=sim "$app"
    wait_for 30 'visible "Vantorel Language"' || exit 20
    picker=$(xdotool search --onlyvisible --name "Vantorel Language" | head -1)
    eval "$(xdotool getwindowgeometry --shell "$picker")"
    # The German card (first row, right column); Return confirms.
    xdotool mousemove $((X + 367)) $((Y + 155)) click 1
    xdotool key Return
    wait_for 20 'held fsync' || exit 21
    ;;
  sensor)
    # The machine under $root, whose only hwmon chip is the held folder: the read of its fan's
    # speed, which the strip's fan tile asks for on every tick, never returns.
    root="$HOME/machine"
    start env VANTOREL_TEST_ROOT="$root" VANTOREL_TEST_FANHELPER_SOCKET="$root/run/fanhelper.sock" "$app"
    wait_for 30 'held read' || exit 30
    ;;
esac
echo "HELD: $(grep HELD "$HOME/fs.out" | head -1)"
echo "TEMPORARIES BEFORE: $(temporaries)"

begin=$(date +%s%N)
if [ "$kind" = display ]; then
  # The session ends with its X server: the one this run started, the child of the script
  # that runs this one on its session bus.
  starter=$(ps -o ppid= -p $PPID | tr -d ' ')
  xserver=$(pgrep -x Xvfb -P "$starter")
  [ -n "$xserver" ] || { echo "NO X SERVER under $starter"; exit 42; }
  kill "$xserver"
else
  kill -TERM $pid
  wait_for 10 'grep -q "Vantorel terminating" "$log"' || exit 40
  if [ "$signals" = 2 ]; then kill -TERM $pid; fi
fi
# A start during the quit starts.
if [ "$kind" = export ] || [ "$kind" = settings ]; then
  env VANTOREL_PLATFORM=sim "$app" >"$HOME/second.out" 2>"$HOME/second.log" &
  second=$!
fi
wait_for 20 '! kill -0 $pid 2>/dev/null' || exit 41
echo "ENDED_MS $(( ($(date +%s%N) - begin) / 1000000 ))"
wait $pid; echo "APP_EXIT $?"
pid=""
# The disk comes back: what it still held fails. Until then a removal it holds keeps the folder
# locked, in the kernel, for everyone.
kill -USR1 $fspid
# What a held write still locked goes as soon as the program's end lets the write go.
wait_for 5 '[ -z "$(temporaries)" ]'
echo "TEMPORARIES AFTER: $(temporaries)"
[ -f "$mnt/Vantorel-History.csv" ] && echo "EXPORT FILE: $(head -c 40 "$mnt/Vantorel-History.csv")"
[ -f "$mnt/defaults.json" ] && echo "SETTINGS FILE: $(grep -o 'languageCode[^,]*' "$mnt/defaults.json")"
if [ -n "$second" ]; then
  wait_for 30 'grep -q "MenuBarController initialized" "$HOME/second.log"' && echo "SECOND STARTED"
  echo "SECOND SAID: $(cat "$HOME/second.out")"
  kill -TERM $second
  wait_for 10 '! kill -0 $second 2>/dev/null' || exit 50
  wait $second; echo "SECOND EXIT $?"
  second=""
fi
# The disk answers again: the next start removes what the lost save left in the settings folder.
if [ "$kind" = settings ]; then
  log="$HOME/next.log"
  start env VANTOREL_PLATFORM=sim "$app"
  echo "TEMPORARIES AT NEXT START: $(temporaries)"
  kill -TERM $pid
  wait_for 10 '! kill -0 $pid 2>/dev/null' || exit 60
  wait $pid; echo "NEXT EXIT $?"
  pid=""
fi
exit 0
)SH";

struct BoundCase {
    const char* name;
    const char* kind;  // export, settings, display or sensor
    int signals;       // SIGTERMs sent (none: the X server goes)
    const char* hold;  // the held folder's options
    int status;        // the status the program ends with
    std::vector<std::string> said;  // in its log, or in what the script saw
    const char* temporariesBefore;  // a temporary file of this name was there while held
    bool leftAfterTheEnd = false;   // its removal was held too: left for the next start
};
// Its name, not its bytes (which hold pointers, different in every run), in the case's name.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class QuitBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(QuitBound, EndsWithinTheBoundSayingWhatItCouldNotFinish) {
#ifndef VTL_HANGING_FS
    GTEST_SKIP() << "built without libfuse3 (libfuse3-dev): no folder whose disk does not answer";
#else
    const BoundCase c = GetParam();
    if (const std::string why = vtl::testing::whyNoHangingFolder(); !why.empty()) GTEST_SKIP() << why;
    if (std::string(c.kind) == "export" &&
        (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
         !fs::exists("/usr/libexec/at-spi-bus-launcher")))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";

    const fs::path home = fs::path(VTL_BINARY_DIR) / "test-homes" / fmt::format("quit-bound-{}-{}", c.name, ::getpid());
    fs::remove_all(home);
    fs::create_directories(home / "config");
    const std::string kind = c.kind;
    // The export's folder, or the settings' (display: the session ends during a held save).
    fs::path mnt = kind == "export" ? home / "held" : home / "config" / "vantorel";
    if (kind == "sensor") {
        const fs::path root = home / "machine";
        vtl::testing::seedFirstRunDone(home);
        std::ofstream(home / "config" / "vantorel" / "defaults.json")
            << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"showFan\":true}"})";
        fs::create_directories(root / "run");
        fs::create_directories(root / "sys" / "class" / "hwmon");
        fs::create_directory_symlink("/proc", root / "proc");
        mnt = root / "sys" / "class" / "hwmon" / "hwmon0";
    }
    const fs::path script = home / "quit.sh";
    const fs::path press = home / "press.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << vtl::testing::kHangingFolderPrelude << kScript;
    std::ofstream(press) << vtl::testing::kAtspiPrelude << vtl::testing::kAtspiPressButtons;

    const auto run = vtl::testing::runWithHangingFolder(
        script, home,
        fmt::format("'{}' '{}' '{}' '{}' '{}' {} {} {}", VTL_APP_BIN, VTL_HANGING_FS, mnt.string(), log.string(),
                    press.string(), c.kind, c.signals, c.hold),
        mnt);
    const std::string text = vtl::testing::fileText(log);
    if (vtl::testing::couldNotMount(run)) {
        fs::remove_all(home);
        GTEST_SKIP() << "FUSE cannot mount here: " << run.output;
    }
    ASSERT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, text);
    std::cout << run.output << "--- app log ---\n" << text;

    auto valueAfter = [&](const std::string& label) { return vtl::testing::valueAfter(run.output, label); };
    const int endedMs = std::atoi(valueAfter("ENDED_MS ").c_str());
    // The bound, and what a loaded machine adds to the end of a process.
    EXPECT_LT(endedMs, 5000 + 2000) << run.output;
    EXPECT_EQ(valueAfter("APP_EXIT "), std::to_string(c.status)) << run.output << text;
    for (const auto& line : c.said) {
        const std::string expected = vtl::testing::namingFolder(line, mnt);
        EXPECT_TRUE(text.find(expected) != std::string::npos || run.output.find(expected) != std::string::npos)
            << expected << "\n" << text;
    }
    if (c.signals == 2) {
        EXPECT_NE(text.find("Received signal 15 while quitting"), std::string::npos) << text;
    }
    if (*c.temporariesBefore) {
        EXPECT_NE(valueAfter("TEMPORARIES BEFORE: ").find(c.temporariesBefore), std::string::npos) << run.output;
    }
    // Nothing of the lost save stays, unless its removal was held too: then it is named, and
    // the next start removes it.
    EXPECT_EQ(valueAfter("TEMPORARIES AFTER: ").empty(), !c.leftAfterTheEnd) << run.output;
    if (kind == "settings") {
        EXPECT_EQ(valueAfter("TEMPORARIES AT NEXT START: "), "") << run.output;
        const std::string next = vtl::testing::fileText(home / "next.log");
        EXPECT_EQ(next.find("left by a save of the settings that did not finish") != std::string::npos,
                  c.leftAfterTheEnd)
            << next;
        EXPECT_EQ(valueAfter("NEXT EXIT "), "0") << run.output;
    }
    if (kind == "export" || kind == "settings") {
        EXPECT_NE(run.output.find("SECOND STARTED"), std::string::npos) << run.output;
        EXPECT_EQ(valueAfter("SECOND SAID: "), "") << run.output;
        EXPECT_EQ(valueAfter("SECOND EXIT "), "0") << run.output;
    }
    fs::remove_all(home);
#endif
}

// The settings' lines name the file in the held folder ($MNT).
INSTANTIATE_TEST_SUITE_P(
    HeldDisks, QuitBound,
    ::testing::Values(
        BoundCase{"export_write_once", "export", 1, "--hang write", 1,
                  {"Not saved: $MNT/Vantorel-History.csv (its write was still writing); the file keeps what it held "
                   "before",
                   "Quitting did not finish within 5 s"},
                  ".Vantorel-History.csv."},
        BoundCase{"export_fsync_twice", "export", 2, "--hang fsync --file Vantorel-History.csv=old", 1,
                  {"Not saved: $MNT/Vantorel-History.csv (its write was still flushing to disk)", "EXPORT FILE: old"},
                  ".Vantorel-History.csv."},
        BoundCase{"settings_fsync_once", "settings", 1, "--hang fsync", 1,
                  {"Not saved: $MNT/defaults.json (its write was still flushing to disk)"},
                  ".defaults.json."},
        BoundCase{"settings_fsync_and_unlink_twice", "settings", 2, "--hang fsync --hang unlink", 1,
                  {"Not saved: $MNT/defaults.json (its write was still flushing to disk)",
                   "in time (its disk does not answer)"},
                  ".defaults.json.", true},
        BoundCase{"settings_slow_fsync_twice", "settings", 2, "--slow-fsync 1500", 0,
                  {"SETTINGS FILE: languageCode"}, ".defaults.json."},
        BoundCase{"settings_fsync_display_gone", "display", 0, "--hang fsync", 1,
                  {"The program is being ended by its toolkit (the display's connection broke), without its quit",
                   "Not saved: $MNT/defaults.json (its write was still flushing to disk)"},
                  ".defaults.json."},
        BoundCase{"sensor_read_once", "sensor", 1,
                  "--file name=nct6775 --file fan1_input=1200 --file fan1_min=300 --file fan1_max=2400 --hang "
                  "read:fan1_input",
                  0,
                  {"Quitting did not finish within 5 s (it was waiting for the workers' last jobs)",
                   "Not finished: a read of $MNT/fan1_input"},
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

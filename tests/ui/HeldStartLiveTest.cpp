// A folder whose disk does not answer never keeps the real program from ending, nor makes a
// second start tell what did not happen: on a virtual X server, with a FUSE folder of the test's
// own whose held calls let a process end as a hard network mount does. The settings folder held
// at start (a SIGTERM while the start waits for it; the start going on without it), the
// autostart folder held at start, and the export's Save As held on a typed path: how long the
// program took to end after SIGTERM, its status and log, what a second start said and did, and
// that the held file is as it was. Every wait is for a condition, with a deadline; every mount is
// unmounted and every process ended, pass or fail.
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
app="$1"; hangingfs="$2"; mnt="$3"; log="$4"; kind="$5"; picker="$6"; keep="$7"; shift 7
pid=""; second=""; fspid=""; helpers=""; typing=""
cleanup() {
  kill -9 $pid $second $typing 2>/dev/null
  if [ -n "$fspid" ]; then
    kill $fspid 2>/dev/null
    wait_for 5 '! kill -0 $fspid 2>/dev/null' >/dev/null || { echo "FS STUCK: $(grep -E 'Sig|Pnd' /proc/$fspid/status | tr '\n' ' ') $(cat /proc/$fspid/task/*/wchan | tr '\n' ' ')"; kill -9 $fspid; }
    wait $fspid 2>/dev/null
  fi
  fusermount3 -u -z "$mnt" 2>/dev/null
  kill $helpers 2>/dev/null
}
trap cleanup EXIT
export XDG_CACHE_HOME="$HOME/cache"

# The folder whose disk does not answer, with the calls the rest of the line names held.
mount_hanging_folder "$@"

# A second start while this one runs: what it says, its status, and how long it took.
second_start() {
  local begin=$(date +%s%N)
  "$app" >"$HOME/second.out" 2>&1 &
  second=$!
  wait_for 20 '! kill -0 $second 2>/dev/null' || { echo "THE SECOND START STAYED"; exit 30; }
  wait $second; echo "SECOND EXIT $?"
  second=""
  echo "SECOND_MS $(( ($(date +%s%N) - begin) / 1000000 ))"
  echo "SECOND SAID: $(cat "$HOME/second.out")"
}

if [ "$kind" = save-as ]; then
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  helpers="$!"
  wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 12
fi
# Each case ends the program with a call still held in the kernel. A sanitizer build's leak
# check at exit stops every thread first, and the held one never stops: that end is not
# checked for leaks, or the check would wait for good.
env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$app" 2>"$log" &
pid=$!
case "$kind" in
  start-signal)
    # Signalled while the start waits for its settings.
    wait_for 20 'held read' || exit 20
    ;;
  start)
    wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 21
    wait_for 30 'visible "^Vantorel$"' || exit 22
    if [ "$picker" = 1 ]; then
      wait_for 20 'grep -q "could not be read within" "$log"' || exit 23
      # On the defaults the first-run picker asks; a second start brings it forward.
      wait_for 30 'visible "Vantorel Language"' || exit 24
      second_start
      wait_for 20 'grep -q "Started again" "$log"' || exit 25
      visible "Vantorel Language" || exit 26
      # German (the first row's right card), confirmed: kept in memory only.
      window=$(xdotool search --onlyvisible --name "Vantorel Language" | head -1)
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool mousemove $((X + 367)) $((Y + 155)) click 1
      xdotool key Return
      wait_for 20 '! visible "Vantorel Language"' || exit 27
    else
      second_start
      wait_for 20 'visible "Vantorel Popover"' && echo "POPOVER SHOWN"
      # The read still out past its bound when the program ends, as the log is to say then.
      wait_for 20 'held read' || exit 28
      held_at=$(date +%s%N -r "$HOME/fs.out")
      wait_for 20 '[ $(( $(date +%s%N) - held_at )) -gt 2500000000 ]'
    fi
    ;;
  save-as)
    wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 21
    wait_for 30 'visible "^Vantorel$"' || exit 22
    strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
    strip_place
    menu_entry 3
    wait_for 20 'visible "Vantorel Dashboard"' || exit 31
    /usr/bin/python3 "$HOME/press.py" Settings "Export history as CSV …" || exit 32
    # The file's name typed into the dialog, in the held folder; its call may never return.
    /usr/bin/python3 "$HOME/type.py" "$mnt/Vantorel-History.csv" >"$HOME/type.out" 2>&1 &
    typing=$!
    wait_for 30 'held lookup' || { cat "$HOME/type.out"; exit 33; }
    second_start
    ;;
esac

begin=$(date +%s%N)
kill -TERM $pid
wait_for 20 '! kill -0 $pid 2>/dev/null' || exit 41
echo "ENDED_MS $(( ($(date +%s%N) - begin) / 1000000 ))"
wait $pid; echo "APP_EXIT $?"
pid=""
# The disk answers again: what it held fails, and the file can be looked at.
kill -USR1 $fspid
if [ -n "$keep" ]; then cp "$mnt/$keep" "$HOME/kept" || exit 50; fi
exit 0
)SH";

// The name field of the open Save As, set to the path given: its toolkit looks at what is typed.
constexpr const char* kTypePath = R"PY(
end = time.time() + 30
field = None
while field is None and time.time() < end:
    field = first(lambda n: n.getRoleName() == "text" and showing(n)
                  and n.queryText().getText(0, -1) == "Vantorel-History.csv")
    if field is None:
        time.sleep(0.2)
if field is None:
    print("NO NAME FIELD")
    sys.exit(1)
print("TYPING", flush=True)
field.queryEditableText().setTextContents(sys.argv[1])
wait_for_button("Save", shown=True).queryAction().doAction(0)
print("SAVED")
)PY";

struct HeldCase {
    const char* name;
    const char* folder;  // the held folder, under the test's home
    std::vector<std::string> hold;
    const char* kind;  // start-signal, start or save-as
    bool picker;       // the settings are the defaults: the first-run picker asks
    int secondStatus;  // -1: no second start
    std::string secondSaid;
    std::vector<std::string> said;  // in the program's log ($MNT: the held folder)
    bool givenUp;                   // ended by the quit's bound
    std::string keep;               // a file of the held folder that stays as it was
    std::string content;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

const std::string kSettings = R"({"displayPreferences.v3":"{\"hasCompletedFirstRunLanguage\":true}"})";
const std::string kEntry = "[Desktop Entry]\nType=Application\nName=Vantorel\nExec=/usr/bin/Vantorel\n";
const std::string kHandedOver = "Vantorel is already running on this display: its window is brought forward.";

class HeldStart : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldStart, EndsOnSignalAndASecondStartTellsTheTruth) {
#ifndef VTL_HANGING_FS
    GTEST_SKIP() << "built without libfuse3 (libfuse3-dev): no folder whose disk does not answer";
#else
    const HeldCase c = GetParam();
    if (const std::string why = vtl::testing::whyNoHangingFolder(); !why.empty()) GTEST_SKIP() << why;
    const std::string kind = c.kind;
    if (kind == "save-as" && (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
                              !fs::exists("/usr/libexec/at-spi-bus-launcher")))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";

    const fs::path home = fs::path(VTL_BINARY_DIR) / "test-homes" / fmt::format("held-start-{}-{}", c.name, ::getpid());
    fs::remove_all(home);
    fs::create_directories(home / "config");
    const fs::path mnt = home / c.folder;
    if (std::string(c.folder) != "config/vantorel") vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "held.sh";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << vtl::testing::kHangingFolderPrelude << kScript;
    std::ofstream(home / "press.py") << vtl::testing::kAtspiPrelude << vtl::testing::kAtspiPressButtons;
    std::ofstream(home / "type.py") << vtl::testing::kAtspiPrelude << kTypePath;
    std::string hold;
    for (const auto& word : c.hold) hold += " '" + word + "'";

    const auto run = vtl::testing::runWithHangingFolder(
        script, home,
        fmt::format("'{}' '{}' '{}' '{}' {} {} '{}'{}", VTL_APP_BIN, VTL_HANGING_FS, mnt.string(), log.string(), c.kind,
                    c.picker ? 1 : 0, c.keep, hold),
        mnt);
    const std::string text = vtl::testing::fileText(log);
    if (vtl::testing::couldNotMount(run)) {
        fs::remove_all(home);
        GTEST_SKIP() << "FUSE cannot mount here: " << run.output;
    }
    ASSERT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, text);
    std::cout << run.output << "--- app log ---\n" << text;

    auto valueAfter = [&](const std::string& label) { return vtl::testing::valueAfter(run.output, label); };
    // The bound, and what a loaded machine adds to the end of a process.
    EXPECT_LT(std::atoi(valueAfter("ENDED_MS ").c_str()), 5000 + 2000) << run.output;
    EXPECT_EQ(valueAfter("APP_EXIT "), "0") << run.output << text;
    EXPECT_NE(text.find("Received signal 15, quitting"), std::string::npos) << text;
    for (const auto& line : c.said) {
        const std::string expected = vtl::testing::namingFolder(line, mnt);
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    if (kind != "start-signal") {
        EXPECT_EQ(text.find("did not finish") != std::string::npos, c.givenUp) << text;
    }
    if (c.secondStatus >= 0) {
        EXPECT_EQ(valueAfter("SECOND EXIT "), std::to_string(c.secondStatus)) << run.output;
        EXPECT_NE(valueAfter("SECOND SAID: ").find(c.secondSaid), std::string::npos) << run.output;
        // A start that does not answer is waited for no longer than the bound.
        EXPECT_LT(std::atoi(valueAfter("SECOND_MS ").c_str()), 5000 + 3000) << run.output;
        if (c.secondStatus == 0 && !c.picker) {
            EXPECT_NE(run.output.find("POPOVER SHOWN"), std::string::npos) << run.output;
        }
    }
    if (!c.keep.empty()) {
        EXPECT_EQ(vtl::testing::fileText(home / "kept"), c.content);
    }
    fs::remove_all(home);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    HeldFolders, HeldStart,
    ::testing::Values(
        HeldCase{"settings_signal_at_start",
                 "config/vantorel",
                 {"--file", "defaults.json=" + kSettings, "--hang", "read:defaults.json"},
                 "start-signal",
                 false,
                 -1,
                 "",
                 {},
                 false,
                 "defaults.json",
                 kSettings},
        HeldCase{"settings_start_on_defaults",
                 "config/vantorel",
                 {"--file", "defaults.json=" + kSettings, "--hang", "read:defaults.json"},
                 "start",
                 true,
                 0,
                 kHandedOver,
                 {"Settings file $MNT/defaults.json could not be read within 2 s (its disk does not answer); running "
                  "on defaults and never writing it"},
                 false,
                 "defaults.json",
                 kSettings},
        HeldCase{"autostart_start_without_it",
                 "config/autostart",
                 {"--file", "com.vantorel.app.desktop=" + kEntry, "--hang", "read:com.vantorel.app.desktop"},
                 "start",
                 false,
                 0,
                 kHandedOver,
                 {"Whether the program starts at login could not be read within 2 s (its disk does not answer): the "
                  "program ended without it after"},
                 false,
                 "com.vantorel.app.desktop",
                 kEntry},
        HeldCase{"save_as_typed_path",
                 "held",
                 {"--hang", "lookup:Vantorel-History.csv"},
                 "save-as",
                 false,
                 1,
                 "Vantorel is already running on this display, but it did not answer within 5 s, so its window was "
                 "not brought forward",
                 {"Quitting did not finish within 5 s (it was waiting for the event loop to take signal 15)",
                  "Not finished: looking at $MNT/Vantorel-History.csv"},
                 true,
                 "",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

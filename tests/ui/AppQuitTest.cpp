// Quitting always quits: the real program on a virtual X server ends with status 0 within two
// seconds of SIGTERM, SIGINT, SIGHUP or the menu's Quit, whatever window is open: the first-run
// language picker (which only a choice closes), About, the export's file dialog, a colour
// dialog, a message box. The dialogs of the settings page are opened in the dashboard through
// the accessibility bus (AT-SPI), as a screen reader would press its buttons. Every wait is for
// a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"SH(
app="$1"; log="$2"; press="$3"; how="$4"; window="$5"
conf="$XDG_CONFIG_HOME/vantorel/defaults.json"
if [ "$window" != picker ]; then
  mkdir -p "$(dirname "$conf")"
  echo '{"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true}"}' > "$conf"
fi
helpers=""
cleanup() { kill -9 ${pid:-} 2>/dev/null; kill $helpers 2>/dev/null; }
if [ "$window" = file ] || [ "$window" = colour ] || [ "$window" = message ]; then
  # The accessibility bus on the private session bus, before the program asks for it.
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  helpers="$!"
  wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 30
fi
start_on_sim "$app" "$log" || { cleanup; exit 10; }
trap cleanup EXIT
strip_place
windows() { xdotool search --onlyvisible --name "" 2>/dev/null | sort; }
# A button of the dashboard's settings page opens a window of its own.
settings_dialog() {
  menu_entry 3
  wait_for 20 'visible "Vantorel Dashboard"' || exit 31
  /usr/bin/python3 "$press" Settings || exit 32
  before=$(windows)
  /usr/bin/python3 "$press" "$1" || exit 33
  wait_for 20 '[ -n "$(comm -13 <(echo "$before") <(windows))" ]' || exit 34
  for w in $(comm -13 <(echo "$before") <(windows)); do echo "DIALOG $(xdotool getwindowname "$w")"; done
}

case "$window" in
  picker) wait_for 30 'visible "Vantorel Language"' || exit 20 ;;
  about) menu_entry 1; wait_for 20 'visible "About Vantorel"' || exit 21 ;;
  file) settings_dialog "Export history as CSV …" ;;
  colour) settings_dialog "#colour" ;;
  message) settings_dialog "Check for Updates …" ;;
esac
echo "OPEN $window"

start=$(date +%s%N)
case "$how" in
  TERM|INT|HUP) kill -"$how" $pid ;;
  menu)
    # The strip takes the click while the window is open; the menu's last item quits.
    xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 3
    wait_for 20 'visible "Vantorel Menu"' || exit 14
    menu=$(xdotool search --onlyvisible --name "Vantorel Menu" | head -1)
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    start=$(date +%s%N)
    xdotool mousemove $((X + 20)) $((Y + HEIGHT - 12)) click 1
    ;;
esac
wait_for 2 '! kill -0 $pid 2>/dev/null' || exit 40
echo "ENDED_MS $(( ($(date +%s%N) - start) / 1000000 ))"
wait $pid; rc=$?
pid=""
echo "APP_EXIT $rc"
exit $rc
)SH";

struct QuitCase {
    const char* window;
    const char* how;
};
// Named by its fields: GoogleTest would print the bytes of its pointers, which differ from run
// to run, into each case's name in ctest.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.window << ' ' << c.how; }

class AppQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(AppQuit, EndsWithStatusZeroWithinTwoSecondsWhateverIsOpen) {
    const QuitCase c = GetParam();
    for (const char* tool : {"xvfb-run", "xdotool", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const bool needsAccessibility = std::string(c.window) != "picker" && std::string(c.window) != "about";
    if (needsAccessibility && (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
                               !fs::exists("/usr/libexec/at-spi-bus-launcher")))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";

    const fs::path home =
        fs::temp_directory_path() / fmt::format("vantorel-quit-{}-{}-{}", c.window, c.how, ::getpid());
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path script = home / "quit.sh";
    const fs::path press = home / "press.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(press) << vtl::testing::kAtspiPrelude << vtl::testing::kAtspiPressButtons;

    // A private session bus: the accessibility bus and the program's D-Bus clients live on it.
    const auto run = vtl::testing::runUnderXvfb(
        script, home, fmt::format("'{}' '{}' '{}' {} {}", VTL_APP_BIN, log.string(), press.string(), c.how, c.window),
        "1280x800");
    const std::string text = vtl::testing::fileText(log);
    ASSERT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, text);
    EXPECT_NE(run.output.find("APP_EXIT 0"), std::string::npos) << run.output;
    if (needsAccessibility) {
        EXPECT_NE(run.output.find("DIALOG "), std::string::npos) << run.output;
    }
    // Sampling stopped, the fans were handed back (the termination step) and nothing started
    // sampling again on the way out.
    const std::string asked =
        std::string(c.how) == "menu" ? "User requested quit via context menu" : "Received signal ";
    const auto quitAt = text.find(asked);
    ASSERT_NE(quitAt, std::string::npos) << text;
    EXPECT_NE(text.find("Vantorel terminating", quitAt), std::string::npos) << text;
    EXPECT_EQ(text.find("MetricsCoordinator started", quitAt), std::string::npos) << text;
    fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, AppQuit,
                         ::testing::Values(QuitCase{"picker", "TERM"}, QuitCase{"picker", "INT"},
                                           QuitCase{"picker", "HUP"}, QuitCase{"picker", "menu"},
                                           QuitCase{"about", "TERM"}, QuitCase{"file", "TERM"},
                                           QuitCase{"colour", "INT"}, QuitCase{"message", "HUP"},
                                           QuitCase{"file", "menu"}),
                         [](const auto& info) { return std::string(info.param.window) + "_" + info.param.how; });

}  // namespace

// The real program, in German, on a virtual X server, used as a person who cannot use the
// mouse uses it: only the accessibility bus (AT-SPI, as a screen reader offers its actions)
// and keys through the window system. The strip's press opens the popover with the shown
// page's tab focused and selected; the arrow key visits every page, each tab read as selected
// in turn and every control on it named, and Tab reaches into each page, which a page without a
// control takes itself, named, where End and Home scroll it; Tab and Space switch compact mode on, and the setting is saved; Escape closes the
// popover; the mini widget's card reads every figure it shows and takes the keyboard when its
// window is given it; the strip's menu action opens the menu, and Up and Return take Quit, which
// ends the program with status 0. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// What the script asks of the running program through AT-SPI: "strip ACTION" does the strip's
// action; "tabs" prints the pages' tabs, "selected" the selected ones, one a line; "unnamed"
// prints every control on screen that a keyboard reaches or an action works without a name,
// or as a nameless filler; "checked NAME" prints 1 or 0 for the check box of that name;
// "focused NAME" succeeds when the control of that name has the focus.
constexpr const char* kProbe = R"PY(

def tabs():
    tab = first(lambda n: n.getRoleName() == "page tab")
    if tab is None:
        return []
    bar = tab.parent
    return [bar.getChildAtIndex(i) for i in range(bar.childCount)
            if bar.getChildAtIndex(i).getRoleName() == "page tab"]

what, arg = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else None)
if what == "strip":
    strip = first(lambda n: n.getRoleName() == "push button" and "ShowMenu" in actions(n)[1])
    if strip is None:
        sys.exit(1)
    a, names = actions(strip)
    a.doAction(names.index(arg))
elif what == "tabs":
    for t in tabs():
        print(t.name)
elif what == "selected":
    for t in tabs():
        if t.getState().contains(pyatspi.STATE_SELECTED):
            print(t.name)
elif what == "unnamed":
    for node in walk(app()):
        try:
            state = node.getState()
            if not state.contains(pyatspi.STATE_SHOWING):
                continue
            try:
                acts = actions(node)[1]
            except NotImplementedError:
                acts = []
            # A scroll bar is read by its value and scrolled through what it shows.
            if node.getRoleName() == "scroll bar":
                continue
            if (state.contains(pyatspi.STATE_FOCUSABLE) or acts) and (
                    not node.name.strip() or node.getRoleName() == "filler"):
                print(node.getRoleName(), repr(node.name), acts)
        except Exception:
            continue
elif what == "checked":
    box = first(lambda n: n.getRoleName() == "check box" and n.name == arg)
    if box is None:
        sys.exit(1)
    print(1 if box.getState().contains(pyatspi.STATE_CHECKED) else 0)
elif what == "focus":
    node = first(lambda n: n.getState().contains(pyatspi.STATE_FOCUSED) and showing(n)
                 and n.getRoleName() not in ("window", "frame"))
    print("" if node is None else node.getRoleName() + "|" + node.name)
elif what == "scrolled":
    # The focused page's scroll bar: its value and its maximum (0 0 where the page fits).
    page = first(lambda n: n.getRoleName() == "panel" and n.getState().contains(pyatspi.STATE_FOCUSED))
    if page is None:
        sys.exit(1)
    bars = [n for n in walk(page) if n.getRoleName() == "scroll bar" and showing(n)]
    value = bars[0].queryValue() if bars else None
    print(int(value.currentValue) if value else 0, int(value.maximumValue) if value else 0)
elif what == "focused":
    node = first(lambda n: n.name == arg and n.getState().contains(pyatspi.STATE_FOCUSABLE)
                 and n.getRoleName() != "panel")
    sys.exit(0 if node is not None and node.getState().contains(pyatspi.STATE_FOCUSED) else 1)
elif what == "mini":
    # The mini widget's card as a screen reader reads it: name, then what it says.
    window = first(lambda n: n.name == "Vantorel Mini Widget" and showing(n))
    card = None if window is None else next((n for n in walk(window) if n is not window and n.name), None)
    if card is None:
        sys.exit(1)
    print(card.getRoleName() + "|" + card.name + "|" + (card.description or ""))
)PY";

constexpr const char* kScript = R"SH(
app="$1"; log="$2"; probe="$3"
conf="$XDG_CONFIG_HOME/vantorel/defaults.json"
mkdir -p "$(dirname "$conf")"
echo '{"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"languageCode\":\"de\",\"miniWidgetEnabled\":true}"}' > "$conf"
ask() { /usr/bin/python3 "$probe" "$@"; }
helpers=""
cleanup() { kill -9 ${pid:-} 2>/dev/null; kill $helpers 2>/dev/null; }
trap cleanup EXIT
# The accessibility bus on the private session bus, before the program asks for it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers="$!"
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 20
start_on_sim "$app" "$log" || exit $?
trap cleanup EXIT

# The strip's press opens the popover on the overview, whose tab has the focus.
wait_for 30 'ask strip Press' || exit 30
wait_for 20 'visible "Vantorel Popover"' || exit 31
wait_for 20 '[ "$(ask selected)" = "Übersicht" ] && ask focused Übersicht' || exit 32
mapfile -t tabs < <(ask tabs)
echo "TABS ${tabs[*]}"
[ "${#tabs[@]}" -ge 8 ] || exit 33

# The arrow key visits every page and comes round to the first.
for i in $(seq 1 "${#tabs[@]}"); do
  want="${tabs[$((i % ${#tabs[@]}))]}"
  xdotool key Right
  wait_for 20 '[ "$(ask selected)" = "$want" ] && ask focused "$want"' || { echo "NOT SELECTED $want"; exit 34; }
  wait_for 10 '[ -z "$(ask unnamed)" ]' || { echo "UNNAMED ON $want"; ask unnamed; exit 35; }
  # Tab goes past the detach button into the page: to its first control, or to the page
  # itself where it has none, named as its tab, and there End and Home scroll it.
  xdotool key Tab Tab
  wait_for 20 'f="$(ask focus)"; [ -n "$f" ] && [ "$f" != "page tab|$want" ] && [ "$f" != "push button|Als Fenster öffnen" ]' || exit 36
  echo "FOCUS $want: $f"
  if [ "$f" = "panel|$want" ]; then
    read -r _ max < <(ask scrolled)
    if [ "$max" -gt 0 ]; then
      xdotool key End
      wait_for 20 '[ "$(ask scrolled)" = "$max $max" ]' || exit 38
      xdotool key Home
      wait_for 20 '[ "$(ask scrolled)" = "0 $max" ]' || exit 39
      echo "SCROLLED $want"
    fi
  fi
  xdotool key shift+Tab shift+Tab
  wait_for 20 'ask focused "$want"' || exit 40
  echo "VISITED $want"
done

# The last page is the settings; Tab goes past the detach button to compact mode.
xdotool key End
wait_for 20 '[ "$(ask selected)" = "Einstellungen" ]' || exit 41
wait_for 20 '[ "$(ask checked Kompaktmodus)" = 0 ]' || exit 46
xdotool key Tab
wait_for 20 'ask focused "Als Fenster öffnen"' || exit 42
xdotool key Tab
wait_for 20 'ask focused Kompaktmodus' || exit 43
xdotool key space
wait_for 20 '[ "$(ask checked Kompaktmodus)" = 1 ]' || exit 44
wait_for 20 'grep -Eq "menuBarCompact[^a-z]*true" "$conf"' || { cat "$conf"; exit 45; }
echo "CHANGED compact mode"

# Escape closes the popover. The mini widget's card reads every figure it shows, and takes the
# keyboard when its window is given it.
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 50
wait_for 20 'ask mini | grep -Eq "^panel\|Live\|CPU [0-9]+%, .*RAM [0-9]+%, CPU Temp [0-9]+°C, [0-9]{2}:[0-9]{2}:[0-9]{2}$"' ||
  { echo "MINI $(ask mini)"; exit 54; }
echo "MINI READS $(ask mini)"
xdotool windowfocus "$(xdotool search --onlyvisible --name "Vantorel Mini Widget" | head -1)"
wait_for 20 '[ "$(ask focus)" = "panel|Live" ]' || { echo "FOCUS $(ask focus)"; exit 55; }
echo "MINI FOCUSED"
# The menu action opens the menu, whose last entry quits.
wait_for 20 'ask strip ShowMenu' || exit 51
wait_for 20 'visible "Vantorel Menu"' || exit 52
xdotool key Up Return
wait_for 20 '! kill -0 $pid 2>/dev/null' || exit 53
wait $pid; rc=$?
pid=""
echo "APP_EXIT $rc"
exit $rc
)SH";

TEST(ScreenReaderRun, OpensThePopoverVisitsEveryPageChangesASettingAndQuitsByActionsAndKeysAlone) {
    for (const char* tool : {"xvfb-run", "xdotool", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";

    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-screenreader-{}", ::getpid());
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path script = home / "run.sh";
    const fs::path probe = home / "probe.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(probe) << vtl::testing::kAtspiPrelude << kProbe;

    // A private session bus: the accessibility bus and the program's D-Bus clients live on it.
    const auto run = vtl::testing::runUnderXvfb(
        script, home, fmt::format("'{}' '{}' '{}'", VTL_APP_BIN, log.string(), probe.string()));
    const std::string appLog = vtl::testing::fileText(log);
    ASSERT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, appLog);
    EXPECT_NE(run.output.find("CHANGED compact mode"), std::string::npos) << run.output;
    for (const char* step : {"MINI READS panel|Live|CPU ", "MINI FOCUSED"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    // The pages without a control of their own are stops themselves; the network page scrolls.
    for (const char* page : {"panel|Netzwerk", "panel|System", "SCROLLED Netzwerk"})
        EXPECT_NE(run.output.find(page), std::string::npos) << page << "\n" << run.output;
    EXPECT_NE(run.output.find("APP_EXIT 0"), std::string::npos) << run.output;
    EXPECT_NE(appLog.find("User requested quit via context menu"), std::string::npos) << appLog;
    fs::remove_all(home);
}

}  // namespace

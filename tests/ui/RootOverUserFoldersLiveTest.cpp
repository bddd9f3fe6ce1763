// The real program run as root with a user's folders (sudo -E: the user's HOME, configuration
// and data folders), where the user has made the settings folder, the autostart folder and the
// toolkit's QtProject.conf links to root's own files and folders (scratch ones standing for
// /etc/cron.d, /etc/xdg/autostart and a cron file). It starts, takes root's own home from the
// password database (a scratch folder bound over it in a mount namespace of the test's own)
// and says so once; launch at login is switched on through the accessibility bus and the
// export's Save As is opened and left with Escape; SIGTERM ends it with status 0. Every file,
// folder and link of the user's and of the scratch system stays byte for byte, and what the
// program and the toolkit wrote is in root's scratch home. Every wait is for a condition, with
// a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

// "strip": the strip's press; "tab NAME": clicks the popover's page tab of that name with the
// mouse; "toggle NAME": the check box of that name's first action; "press NAME": the push
// button of that name's.
constexpr const char* kProbe = R"PY(
import subprocess
what, name = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else None)
def wait_first(match):
    end = time.time() + 30
    while time.time() < end:
        node = first(match)
        if node is not None:
            return node
        time.sleep(0.2)
    print("NOT FOUND", what, name)
    sys.exit(1)
if what == "strip":
    node = wait_first(lambda n: n.getRoleName() == "push button" and "ShowMenu" in actions(n)[1])
    a, names = actions(node)
    a.doAction(names.index("Press"))
elif what == "tab":
    node = wait_first(lambda n: n.getRoleName() == "page tab" and n.name == name and showing(n))
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                   check=True)
elif what in ("toggle", "press"):
    role = "check box" if what == "toggle" else "push button"
    node = wait_first(lambda n: n.getRoleName() == role and n.name == name)
    actions(node)[0].doAction(0)
)PY";

constexpr const char* kScript = R"SH(
app="$1"; log="$2"; probe="$3"; roothome="$4"; ownhome="$5"; user="$6"
ask() { /usr/bin/python3 "$probe" "$@"; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers=$!
wm=""
trap 'kill $wm $helpers 2>/dev/null' EXIT
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 2
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
wait_for 20 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || exit 3

# As sudo -E leaves it: the user's own folders named, root running. Root's home from the
# password database is the scratch one, for this process only.
HOME="$user/home" XDG_CONFIG_HOME="$user/home/config" XDG_DATA_HOME="$user/home/data" \
  unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && exec "$3"' sh "$roothome" "$ownhome" "$app" 2>"$log" &
pid=$!
trap 'kill -9 $pid 2>/dev/null; kill $wm $helpers 2>/dev/null' EXIT
wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 10
wait_for 30 'visible "^Vantorel$"' || exit 11

# Launch at login, on the settings page.
ask strip || exit 20
wait_for 20 'visible "Vantorel Popover"' || exit 21
ask tab Settings || exit 22
ask toggle "Launch at login" || exit 23
wait_for 20 '[ -s "$roothome/.config/autostart/com.vantorel.app.desktop" ]' || exit 24
wait_for 20 'grep -q "launchAtLogin[^,]*true" "$roothome/.config/vantorel/defaults.json"' || exit 25
echo "LAUNCH AT LOGIN ok"

# The export's Save As, left with Escape: the toolkit's dialog keeps its state as it goes.
ask press "Export history as CSV …" || exit 30
wait_for 20 'xdotool search --onlyvisible --name "." 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | grep -qv "^Vantorel"' || exit 31
dialog=$(xdotool search --onlyvisible --name "." | while read -r w; do n=$(xdotool getwindowname "$w"); case "$n" in Vantorel*) ;; *) echo "$w";; esac; done | head -1)
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool key Escape
wait_for 20 '! xdotool search --onlyvisible --name "." 2>/dev/null | grep -qx "$dialog"' || exit 32
wait_for 20 'grep -q "^\[FileDialog\]" "$roothome/.config/QtProject.conf"' || exit 33
echo "SAVE AS ok"

kill -TERM $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 40
wait $pid; rc=$?
trap - EXIT
kill $wm $helpers 2>/dev/null
echo "APP_EXIT $rc"
exit $rc
)SH";

void make(const fs::path& folder, uid_t owner, int mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode_t(mode)), 0);
}

void link(const fs::path& at, const fs::path& to, uid_t owner) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
}

TEST(RootOverUserFoldersLive, NothingOutsideRootsOwnHomeChangesTheToolkitsFilesIncluded) {
    if (::geteuid() != 0) GTEST_SKIP() << "the case is root's, run over a user's folders";
    for (const char* tool : {"xdotool", "xprop", "openbox", "unshare", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace of its own here";
    const struct passwd* entry = ::getpwuid(0);
    ASSERT_NE(entry, nullptr);
    const fs::path ownHome = entry->pw_dir;
    if (ownHome.empty() || ownHome == "/" || !fs::is_directory(ownHome))
        GTEST_SKIP() << "root's home " << ownHome << " cannot be stood in for";

    vtl::testing::ScratchDir scratch("vtl-rootover");
    const fs::path dir = scratch.path;
    fs::permissions(dir, fs::perms(0755));
    // Root's own: the stand-ins for system files and folders, and its scratch home.
    const fs::path system = dir / "system";
    make(system / "cron.d", 0, 0755);
    make(system / "xdg-autostart", 0, 0755);
    std::ofstream(system / "cron.d" / "updates.json") << "{\"root's\": \"own\"}";
    std::ofstream(system / "cron.d" / "backup") << "10 3 * * * root /usr/local/sbin/backup\n";
    std::ofstream(system / "xdg-autostart" / "other.desktop") << "[Desktop Entry]\nExec=/usr/bin/other\n";
    std::ofstream(system / "crontab") << "17 * * * * root cd / && run-parts --report /etc/cron.hourly\n";
    const fs::path rootHome = dir / "roothome";
    make(rootHome / ".config" / "vantorel", 0, 0700);
    std::ofstream(rootHome / ".config" / "vantorel" / "defaults.json")
        << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true}"})";
    // The user's folders, with the user's links to root's.
    const fs::path user = dir / "user";
    make(user, kUser, 0755);
    make(user / "home", kUser, 0755);
    make(user / "home" / "config", kUser, 0755);
    make(user / "home" / "data", kUser, 0755);
    link(user / "home" / "config" / "vantorel", system / "cron.d", kUser);
    link(user / "home" / "config" / "autostart", system / "xdg-autostart", kUser);
    link(user / "home" / "config" / "QtProject.conf", system / "crontab", kUser);
    const auto userBefore = vtl::testing::treeSnapshot(user);
    const auto systemBefore = vtl::testing::treeSnapshot(system);

    const fs::path home = dir / "x";
    fs::create_directory(home);
    const fs::path script = home / "rootover.sh";
    const fs::path probe = home / "probe.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(probe) << vtl::testing::kAtspiPrelude << kProbe;
    const auto run =
        vtl::testing::runUnderXvfb(script, home,
                                   fmt::format("'{}' '{}' '{}' '{}' '{}' '{}'", VTL_APP_BIN, log.string(),
                                               probe.string(), rootHome.string(), ownHome.string(), user.string()));
    const std::string appLog = vtl::testing::fileText(log);
    EXPECT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, appLog);
    for (const char* step : {"LAUNCH AT LOGIN ok", "SAVE AS ok", "APP_EXIT 0"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;

    EXPECT_EQ(vtl::testing::treeSnapshot(user), userBefore);
    EXPECT_EQ(vtl::testing::treeSnapshot(system), systemBefore);
    // What was written is root's, in root's own home.
    for (const char* written : {".config/autostart/com.vantorel.app.desktop", ".config/QtProject.conf"}) {
        struct stat st {};
        EXPECT_EQ(::lstat((rootHome / written).c_str(), &st), 0) << written;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << written;
    }
    const std::string said = "keeping settings and state in root's own home " + ownHome.string() + " instead";
    std::size_t count = 0;
    for (auto at = appLog.find(said); at != std::string::npos; at = appLog.find(said, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << appLog;
    EXPECT_NE(appLog.find("XDG_CONFIG_HOME " + (user / "home" / "config").string()), std::string::npos) << appLog;
}

}  // namespace

// Fan control with both real programs: the fan daemon in its test mode on a socket of the test's
// own, over a hwmon tree whose fan turns at whatever target it was last given, and the real
// program, in its build folder pointed at the same tree and socket, on a virtual X server. The
// card is driven as a person (or a screen reader) would, through the accessibility bus: consent,
// the test of fan control, manual control and a target on the slider; then the program is
// killed with SIGKILL, and the daemon must hand the fan back to the chip's own automatic mode
// within its lease. A copy of the program outside its build folder, as an installed one, does
// not follow the environment. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// The daemon's lease in this test: the fan must be automatic again this soon after the kill.
constexpr int kLeaseSeconds = 4;

// Drives the card through AT-SPI: "press NAME" (a button, a check box or a page's tab), "wait NAME" (until
// a control of that name is shown), "slide VALUE" (the first shown slider takes VALUE).
constexpr const char* kDrive = R"PY(

def find(roles, name):
    a = app()
    if a is None:
        return None
    for node in walk(a):
        try:
            # A control that is built but not yet shown (manual control, before the test of
            # fan control passes) must not be taken for the one that appears afterwards.
            if (node.getRoleName() in roles and (name is None or node.name == name)
                    and node.getState().contains(pyatspi.STATE_SHOWING)):
                return node
        except Exception:
            continue
    return None

def until(roles, name):
    end = time.time() + 30
    node = find(roles, name)
    while node is None and time.time() < end:
        time.sleep(0.1)
        node = find(roles, name)
    if node is None:
        print("NOT FOUND", name or roles)
        sys.exit(1)
    return node

CONTROLS = ("push button", "check box", "toggle button", "page tab")
args = sys.argv[1:]
while args:
    what, arg = args[0], args[1]
    args = args[2:]
    if what == "press":
        until(CONTROLS, arg).queryAction().doAction(0)
    elif what == "wait":
        until(CONTROLS, arg)
    elif what == "slide":
        until(("slider",), None).queryValue().currentValue = float(arg)
    print("DONE", what, arg, flush=True)
)PY";

constexpr const char* kScript = R"SH(
app="$1"; helper="$2"; root="$3"; drive="$4"; log="$5"; lease="$6"
chip="$root/sys/class/hwmon/hwmon0"
value() { head -n1 "$chip/$1" 2>/dev/null; }
helpers=""
cleanup() { kill -9 ${pid:-} 2>/dev/null; kill $helpers 2>/dev/null; }
trap cleanup EXIT

"$helper" --socket "$root/run/fanhelper.sock" --smc system --hwmon-root "$root" \
  --enable-state "$root/run/hwmon-enable" --audit-log "$root/log/helper-audit.log" \
  --allow-uid "$(id -u)" --lease-seconds "$lease" >"$root/log/helper.out" 2>&1 &
helpers="$!"
wait_for 20 '[ -S "$root/run/fanhelper.sock" ]' || exit 20

# The accessibility bus on the private session bus, before the program asks for it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers="$helpers $!"
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 21

# A copy of the program elsewhere (as an installation is) does not follow the environment.
cp "$app" "$HOME/Vantorel"
VANTOREL_TEST_ROOT="$root" VANTOREL_TEST_FANHELPER_SOCKET="$root/run/fanhelper.sock" "$HOME/Vantorel" 2>"$HOME/copy.log" &
pid=$!
wait_for 30 'grep -q "MenuBarController initialized" "$HOME/copy.log"' || exit 26
kill -9 $pid; wait $pid 2>/dev/null
if grep -q "Test build" "$HOME/copy.log"; then echo "COPY FOLLOWED THE ENVIRONMENT"; exit 27; fi
echo "COPY_IGNORED"

VANTOREL_TEST_ROOT="$root" VANTOREL_TEST_FANHELPER_SOCKET="$root/run/fanhelper.sock" "$app" 2>"$log" &
pid=$!
wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 22
wait_for 30 'visible "^Vantorel$"' || exit 23
strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
strip_place
# The dashboard, on its fan page.
menu_entry 3
wait_for 20 'visible "Vantorel Dashboard"' || exit 25

/usr/bin/python3 "$drive" press Fan press "I understand the risk — allow control" press "Test fan" \
  wait "Manual control" || exit 30
echo "VERIFIED"
wait_for 20 '[ "$(value pwm1_enable)" = 5 ]' || exit 31
/usr/bin/python3 "$drive" press "Manual control" slide 2000 || exit 32
wait_for 20 '[ "$(value pwm1_enable)" = 1 ] && [ "$(value fan1_target)" = 2000 ]' || exit 33
echo "FORCED target=$(value fan1_target) rpm=$(value fan1_input)"

kill -9 $pid
start=$(date +%s%N)
wait $pid 2>/dev/null
pid=""
wait_for $((lease + 3)) '[ "$(value pwm1_enable)" = 5 ]' || exit 40
echo "AUTOMATIC_MS $(( ($(date +%s%N) - start) / 1000000 ))"
)SH";

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FanControlEndToEnd, TheCardVerifiesAndSetsAFanAndAKilledProgramLeavesItAutomatic) {
    for (const char* tool : {"xvfb-run", "xdotool", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";

    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-fan-e2e-{}", ::getpid());
    fs::remove_all(home);
    vtl::testing::seedFirstRunDone(home);
    // The fan page is shown.
    std::ofstream(home / "config" / "vantorel" / "defaults.json")
        << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"showFan\":true}"})";
    // One fan of a chip with an RPM target, which it reaches at once (its speed reads its target),
    // in the chip's own automatic mode 5; a machine that names itself.
    const fs::path root = home / "machine";
    const fs::path chip = root / "sys" / "class" / "hwmon" / "hwmon0";
    fs::create_directories(chip);
    auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; };
    put(chip / "name", "nct6775");
    put(chip / "fan1_target", "1100");
    fs::create_symlink("fan1_target", chip / "fan1_input");
    put(chip / "fan1_min", "300");
    put(chip / "fan1_max", "2400");
    put(chip / "pwm1_enable", "5");
    const fs::path dmi = root / "sys" / "class" / "dmi" / "id";
    fs::create_directories(dmi);
    put(dmi / "sys_vendor", "Contoso Inc.");
    put(dmi / "product_name", "Tower 5");
    for (const char* dir : {"run/hwmon-enable", "log"}) fs::create_directories(root / dir);
    // The rest of the machine is this one's.
    fs::create_directory_symlink("/proc", root / "proc");

    const fs::path script = home / "fan.sh";
    const fs::path drive = home / "drive.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(drive) << vtl::testing::kAtspiPrelude << kDrive;

    const auto run =
        vtl::testing::runUnderXvfb(script, home,
                                   fmt::format("'{}' '{}' '{}' '{}' '{}' {}", VTL_APP_BIN, VTL_FANHELPER_BIN,
                                               root.string(), drive.string(), log.string(), kLeaseSeconds),
                                   "1280x800", "dbus-run-session -- ");
    const std::string appLog = readAll(log);
    const std::string helperAudit = readAll(root / "log" / "helper-audit.log");
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "script status " << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) << "\n"
        << run.output << "\n--- app log ---\n"
        << appLog << "\n--- helper ---\n"
        << readAll(root / "log" / "helper.out") << helperAudit;
    EXPECT_NE(run.output.find("COPY_IGNORED"), std::string::npos) << run.output;
    EXPECT_NE(appLog.find("Test build: machine root"), std::string::npos) << appLog;
    EXPECT_NE(run.output.find("VERIFIED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FORCED target=2000 rpm=2000"), std::string::npos) << run.output;
    // The card's test and the target went through the daemon; the kill left the fan to its lease.
    const auto audit = readAll(home / "data" / "Vantorel" / "fan-audit.log");
    EXPECT_NE(audit.find("verify-force\tF0Md\t1\tok"), std::string::npos) << audit;
    EXPECT_NE(audit.find("set-target\tF0Tg\t2000\tok"), std::string::npos) << audit;
    EXPECT_NE(helperAudit.find("write F0Tg=2000"), std::string::npos) << helperAudit;
    const auto at = run.output.find("AUTOMATIC_MS ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long ms = std::stol(run.output.substr(at + 13));
    EXPECT_LE(ms, (kLeaseSeconds + 2) * 1000) << run.output;
    std::fprintf(stderr, "automatic %ld ms after the kill (lease %d s)\n", ms, kLeaseSeconds);
    fs::remove_all(home);
}

}  // namespace

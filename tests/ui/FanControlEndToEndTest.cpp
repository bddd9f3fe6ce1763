// Fan control with both real programs: the fan daemon in its test mode on a socket of the test's
// own, over a hwmon tree, and the real program, in its build folder pointed at the same tree and
// socket, on a virtual X server. The card is driven as a person (or a screen reader) would,
// through the accessibility bus: consent, the test of fan control, manual control and a target
// on the slider. On a fan with a speed target of its own the program is then killed with
// SIGKILL, and the daemon must hand the fan back to the chip's own automatic mode within its
// lease; a copy of the program outside its build folder, as an installed one, does not follow
// the environment. On a fan driven by its pwm duty, turned by the fan model in real time, every
// ending puts the chip's own mode back. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "fanhelper/FanModel.h"
#include "support/AtspiScript.h"
#include "support/Scratch.h"
#include "support/WaitFor.h"
#include "ui/XvfbScript.h"
#include "support/TestRuntime.h"

namespace {

namespace fs = std::filesystem;

// The daemon's lease in this test: the fan must be automatic again this soon after the kill.
constexpr int kLeaseSeconds = 4;

// Drives the card through AT-SPI: "press NAME" (a button, a check box or a page's tab), "wait NAME" (until
// a control of that name is shown), "slide VALUE" (the first shown slider takes VALUE), "see TEXT" and
// "unsee TEXT" (until a shown label holds TEXT, or none does).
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

def label_with(text):
    a = app()
    if a is None:
        return None
    for node in walk(a):
        try:
            if (node.getRoleName() == "label" and text in node.name
                    and node.getState().contains(pyatspi.STATE_SHOWING)):
                return node
        except Exception:
            continue
    return None

def until_label(text, shown):
    end = time.time() + 30
    while (label_with(text) is not None) != shown and time.time() < end:
        time.sleep(0.1)
    if (label_with(text) is not None) != shown:
        print("STILL" if not shown else "NOT SHOWN", text)
        sys.exit(1)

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
    elif what == "see":
        until_label(arg, True)
    elif what == "unsee":
        until_label(arg, False)
    print("DONE", what, arg, flush=True)
)PY";

// What both scripts share: the daemon, the accessibility bus and the program on the machine
// under "$root", its dashboard on the fan page.
constexpr const char* kFanScriptPrelude = R"SH(
app="$1"; helper="$2"; root="$3"; drive="$4"; log="$5"; lease="$6"
chip="$root/sys/class/hwmon/$7"
value() { head -n1 "$chip/$1" 2>/dev/null; }
pid=""; hpid=""; helpers=""
cleanup() { kill -9 $pid $hpid 2>/dev/null; kill $helpers 2>/dev/null; }
trap cleanup EXIT
count() { local n; n=$(grep -c "$1" "$2" 2>/dev/null); echo "${n:-0}"; }

# The daemon on the test's socket, until it listens.
start_helper() {
  local before; before=$(count "listening on" "$root/log/helper.out")
  "$helper" --socket "$root/run/fanhelper.sock" --smc system --hwmon-root "$root" \
    --enable-state "$root/run/hwmon-enable" --audit-log "$root/log/helper-audit.log" \
    --allow-uid "$(id -u)" --lease-seconds "$lease" >>"$root/log/helper.out" 2>&1 &
  hpid=$!
  wait_for 20 '[ "$(count "listening on" "$root/log/helper.out")" -gt "$before" ]'
}

# The accessibility bus on the private session bus, before the program asks for it.
start_bus() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  helpers="$helpers $!"
  wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1'
}

# The program in its build folder on the machine under $root, its dashboard on the fan page.
start_app() {
  local before; before=$(count "MenuBarController initialized" "$log")
  VANTOREL_TEST_ROOT="$root" VANTOREL_TEST_FANHELPER_SOCKET="$root/run/fanhelper.sock" "$app" 2>>"$log" &
  pid=$!
  wait_for 30 '[ "$(count "MenuBarController initialized" "$log")" -gt "$before" ]' || return 22
  wait_for 30 'visible "^Vantorel$"' || return 23
  strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
  strip_place
  menu_entry 3
  wait_for 20 'visible "Vantorel Dashboard"' || return 25
  /usr/bin/python3 "$drive" press Fan || return 26
}
)SH";

constexpr const char* kScript = R"SH(
start_helper || exit 20
start_bus || exit 21

# A copy of the program elsewhere (as an installation is) does not follow the environment.
cp "$app" "$HOME/Vantorel"
VANTOREL_TEST_ROOT="$root" VANTOREL_TEST_FANHELPER_SOCKET="$root/run/fanhelper.sock" "$HOME/Vantorel" 2>"$HOME/copy.log" &
pid=$!
wait_for 30 'grep -q "MenuBarController initialized" "$HOME/copy.log"' || exit 26
kill -9 $pid; wait $pid 2>/dev/null
if grep -q "Test build" "$HOME/copy.log"; then echo "COPY FOLLOWED THE ENVIRONMENT"; exit 27; fi
echo "COPY_IGNORED"

start_app || exit $?
/usr/bin/python3 "$drive" press "I understand the risk — allow control" press "Test fan" \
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

// A fan driven by its duty, in the chip's automatic mode "$auto": a target on the slider, held
// by the daemon's loop within 5 %, then one ending after another, each followed by the mode the
// file holds.
constexpr const char* kPwmScript = R"SH(
auto=$(value pwm1_enable)
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= b * 0.05) }'; }
# Sets the target on the slider and waits until the fan turns at it under manual control.
# (The conditions run inside wait_for: they name the callers' locals, never "$1".)
hold() {
  local target="$1" start; start=$(date +%s%N)
  /usr/bin/python3 "$drive" slide "$target" || exit 32
  wait_for 30 '[ "$(value pwm1_enable)" = 1 ] && near "$(value fan1_input)" "$target"' || exit 33
  echo "HELD $target $(( ($(date +%s%N) - start) / 1000000 ))"
}
ended() { wait_for $((lease + 5)) '[ "$(value pwm1_enable)" = "$auto" ]'; echo "ENDED $1 $(value pwm1_enable)"; }
# The program had lost the daemon while a fan was forced: it is ready again once it answers.
answered() {
  local times="$1"
  wait_for 20 '[ "$(count "The fan helper answers again" "$log")" -ge "$times" ]'
}

start_helper || exit 20
start_bus || exit 21
start_app || exit $?
/usr/bin/python3 "$drive" press "I understand the risk — allow control" press "Test fan" \
  wait "Manual control" || exit 30
echo "VERIFIED"
wait_for 20 '[ "$(value pwm1_enable)" = "$auto" ]' || exit 31

/usr/bin/python3 "$drive" press "Manual control" || exit 34
hold 1500
/usr/bin/python3 "$drive" press "Manual control" || exit 34
ended manual-off

/usr/bin/python3 "$drive" press "Manual control" || exit 34
hold 1600
kill -TERM $hpid; wait $hpid 2>/dev/null
ended helper-stopped
start_helper || exit 20
answered 1 || exit 35
# The fan went back with the daemon, and manual control with it.
/usr/bin/python3 "$drive" press "Manual control" || exit 34

hold 1700
kill -9 $hpid; wait $hpid 2>/dev/null
echo "KILLED $(value pwm1_enable)"
start_helper || exit 20
ended helper-killed-and-started
answered 2 || exit 35
/usr/bin/python3 "$drive" press "Manual control" || exit 34

hold 1800
kill -TERM $pid; wait $pid 2>/dev/null
pid=""
ended program-quit
# The program's own record of its hand-back at quit, written before it ended.
echo "QUIT_AUDIT $(tail -n 1 "$XDG_DATA_HOME/Vantorel/fan-audit.log" | cut -f2-5)"

start_app || exit $?
hold 1900
kill -9 $pid; wait $pid 2>/dev/null
pid=""
ended program-killed
)SH";


// The fan's mode file refuses writes (made immutable, as a driver's EINVAL or EIO would) once the
// fan is held at 2000 RPM, and the user presses its Automatic: the daemon keeps the fan forced and
// keeps trying, and the card says the fan is still under manual control, for as long as the
// file refuses; once it takes writes again the daemon hands the fan back, and the card's words
// go. Pictures of the card go to "$shots".
constexpr const char* kRefusedScript = R"SH(
shots="$8"
# A lease long enough that no renewal of the forced fan meets the refusing file before the press.
lease=20
refusing=""
trap 'chattr -i $refusing 2>/dev/null; cleanup' EXIT
still="could not return fan 1 to automatic control"
start_helper || exit 20
start_bus || exit 21
start_app || exit $?
/usr/bin/python3 "$drive" press "I understand the risk — allow control" press "Test fan" \
  wait "Manual control" || exit 30
wait_for 20 '[ "$(value pwm1_enable)" = 5 ]' || exit 31
/usr/bin/python3 "$drive" press "Manual control" slide 2000 || exit 32
wait_for 20 '[ "$(value pwm1_enable)" = 1 ] && [ "$(value fan1_target)" = 2000 ]' || exit 33
renewed=$(count "write F0Tg=2000" "$root/log/helper-audit.log")
wait_for 10 '[ "$(count "write F0Tg=2000" "$root/log/helper-audit.log")" -gt "$renewed" ]' || exit 35
refusing="$chip/pwm1_enable"
chattr +i "$refusing" || exit 36
/usr/bin/python3 "$drive" press "Fan 1: Automatic" see "$still" || exit 37
import -window root "$shots/fan-card-hand-back-refused.png"
echo "REFUSED pwm1_enable=$(value pwm1_enable) target=$(value fan1_target)"
# Still so a while later: the daemon keeps trying, the card keeps saying it.
wait_for 20 '[ "$(count "automatic incomplete" "$root/log/helper-audit.log")" -ge 1 ]' || exit 38
/usr/bin/python3 "$drive" see "$still" || exit 39
echo "STILL pwm1_enable=$(value pwm1_enable)"
chattr -i "$refusing"; refusing=""
wait_for 20 '[ "$(value pwm1_enable)" = 5 ]' || exit 40
/usr/bin/python3 "$drive" unsee "$still" || exit 41
import -window root "$shots/fan-card-handed-back.png"
echo "HANDED_BACK pwm1_enable=$(value pwm1_enable) target=$(value fan1_target)"
)SH";

// The daemon starts with a record of a fan it forced before a driver was reloaded, on a chip of
// no device whose name two chips share now: it cannot tell which chip's fan the record is, and
// the card names that fan still under manual control, by the chip's name and its pwm. Once the
// other chip of that name is gone, the daemon hands the fan back and the card's words go.
// Pictures of the card go to "$shots".
constexpr const char* kRecordScript = R"SH(
shots="$8"; other="$9"
still="a fan it controlled before a driver changed (it87 pwm1)"
start_helper || exit 20
start_bus || exit 21
start_app || exit $?
/usr/bin/python3 "$drive" see "$still" || exit 37
import -window root "$shots/fan-card-record-still-forced.png"
echo "NAMED pwm1_enable=$(value pwm1_enable) records=$(ls "$root/run/hwmon-enable" | wc -l)"
# The other chip's driver is unloaded: the record can be only the one chip's now.
rm "$root/sys/class/hwmon/$other" && rm -r "$root/sys/devices/virtual/hwmon/$other" || exit 38
wait_for 30 '[ "$(value pwm1_enable)" = 2 ]' || exit 40
/usr/bin/python3 "$drive" unsee "$still" || exit 41
echo "HANDED_BACK pwm1_enable=$(value pwm1_enable) records=$(ls "$root/run/hwmon-enable" | wc -l)"
)SH";

// Why this machine cannot drive the program through the accessibility bus, if it cannot.
std::optional<std::string> cannotDrive() {
    for (const char* tool : {"xvfb-run", "xdotool", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) return std::string(tool) + " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        return "python3-pyatspi or at-spi2-core is not installed";
    return std::nullopt;
}

// A private home whose program shows the fan page, and a machine under it that names itself,
// with the rest of the machine this one's.
struct Machine {
    fs::path home;
    fs::path root = home / "machine";
    fs::path log = home / "app.log";

    explicit Machine(const char* name) : home(fs::temp_directory_path() / fmt::format("vantorel-{}-{}", name, ::getpid())) {
        fs::remove_all(home);
        vtl::testing::seedFirstRunDone(home);
        std::ofstream(home / "config" / "vantorel" / "defaults.json")
            << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"showFan\":true}"})";
        const fs::path dmi = root / "sys" / "class" / "dmi" / "id";
        fs::create_directories(dmi);
        std::ofstream(dmi / "sys_vendor") << "Contoso Inc.\n";
        std::ofstream(dmi / "product_name") << "Tower 5\n";
        for (const char* dir : {"run/hwmon-enable", "log"}) fs::create_directories(root / dir);
        fs::create_directory_symlink("/proc", root / "proc");
    }
    // Also when the test skips or fails half-way: a file it made immutable is let go first.
    ~Machine() {
        std::error_code ec;
        fs::remove_all(home, ec);
        if (ec && fs::exists(home)) {
            [[maybe_unused]] const int status = std::system(fmt::format("chattr -R -i '{}' 2>/dev/null", home.string()).c_str());
            vtl::testing::removeTree(home);
        }
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    // The script's `body` after the shared parts, on the chip `hwmon`; `extra` follows the other
    // arguments.
    vtl::testing::ScriptRun run(const char* body, const char* hwmon, const std::string& extra = "") const {
        const fs::path script = home / "fan.sh";
        const fs::path drive = home / "drive.py";
        std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kFanScriptPrelude << body;
        std::ofstream(drive) << vtl::testing::kAtspiPrelude << kDrive;
        return vtl::testing::runUnderXvfb(script, home,
                                          fmt::format("'{}' '{}' '{}' '{}' '{}' {} {} {}", VTL_APP_BIN, VTL_FANHELPER_BIN,
                                                      root.string(), drive.string(), log.string(), kLeaseSeconds, hwmon,
                                                      extra),
                                          "1280x800");
    }
    std::string failure(const vtl::testing::ScriptRun& run) const {
        return vtl::testing::failureReport(run, vtl::testing::fileText(log)) + "\n--- helper ---\n" + vtl::testing::fileText(root / "log" / "helper.out") +
               vtl::testing::fileText(root / "log" / "helper-audit.log");
    }
};

TEST(FanControlEndToEnd, TheCardVerifiesAndSetsAFanAndAKilledProgramLeavesItAutomatic) {
    if (auto why = cannotDrive()) GTEST_SKIP() << *why;
    Machine m("fan-e2e");
    // One fan of a chip with an RPM target, which it reaches at once (its speed reads its target),
    // in the chip's own automatic mode 5.
    const fs::path chip = m.root / "sys" / "class" / "hwmon" / "hwmon0";
    fs::create_directories(chip);
    auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; };
    put(chip / "name", "nct6775");
    put(chip / "fan1_target", "1100");
    fs::create_symlink("fan1_target", chip / "fan1_input");
    put(chip / "fan1_min", "300");
    put(chip / "fan1_max", "2400");
    put(chip / "pwm1_enable", "5");

    const auto run = m.run(kScript, "hwmon0");
    const std::string appLog = vtl::testing::fileText(m.log);
    const std::string helperAudit = vtl::testing::fileText(m.root / "log" / "helper-audit.log");
    ASSERT_TRUE(vtl::testing::succeeded(run)) << m.failure(run);
    EXPECT_NE(run.output.find("COPY_IGNORED"), std::string::npos) << run.output;
    EXPECT_NE(appLog.find("Test build: machine root"), std::string::npos) << appLog;
    EXPECT_NE(run.output.find("VERIFIED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FORCED target=2000 rpm=2000"), std::string::npos) << run.output;
    // The card's test and the target went through the daemon; the kill left the fan to its lease.
    const auto audit = vtl::testing::fileText(m.home / "data" / "Vantorel" / "fan-audit.log");
    EXPECT_NE(audit.find("verify-force\tF0Md\t1\tok"), std::string::npos) << audit;
    EXPECT_NE(audit.find("set-target\tF0Tg\t2000\tok"), std::string::npos) << audit;
    EXPECT_NE(helperAudit.find("write F0Tg=2000"), std::string::npos) << helperAudit;
    const auto at = run.output.find("AUTOMATIC_MS ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long ms = std::stol(run.output.substr(at + 13));
    EXPECT_LE(ms, (kLeaseSeconds + 2) * 1000) << run.output;
    std::fprintf(stderr, "automatic %ld ms after the kill (lease %d s)\n", ms, kLeaseSeconds);
}

// A graphics card's fan (amdgpu: driven by its duty within the limits the chip gives, standing
// still in its automatic mode 2), turned by the fan model in real time while both programs run:
// each target set on the card is held within 5 %, and every ending (manual control off, the
// daemon stopped, or killed and started again, the program quitting, or killed) leaves exactly
// the chip's own mode in pwm1_enable.
TEST(FanControlEndToEnd, APwmFanGoesBackToTheChipsOwnModeAtEveryEnding) {
    if (auto why = cannotDrive()) GTEST_SKIP() << *why;
    Machine m("fan-pwm-e2e");
    fs::copy(fs::path(VTL_FIXTURES) / "sysroot-hwmon-amdgpu", m.root, fs::copy_options::recursive);
    const fs::path chip = m.root / "sys" / "class" / "hwmon" / "hwmon1";
    // The fans turn in real time beside the two programs, until the script has ended.
    vtl::testing::TestRuntime v;
    vtl::ManualExecutor& exec = v.exec;
    vtl::test::FanModel model(exec, chip, {{1, 1, 600, 3300, 30, 0}});
    std::atomic<bool> ended{false};
    std::thread physics([&] {
        auto last = std::chrono::steady_clock::now();
        vtl::testing::waitFor([&] { return ended.load(); }, std::chrono::minutes(4), [&] {
            vtl::testing::briefPause();
            const auto now = std::chrono::steady_clock::now();
            exec.advance(std::chrono::duration_cast<vtl::Duration>(now - last));
            last = now;
        });
    });
    const auto run = m.run(kPwmScript, "hwmon1");
    ended = true;
    physics.join();

    ASSERT_TRUE(vtl::testing::succeeded(run)) << m.failure(run);
    EXPECT_NE(run.output.find("VERIFIED"), std::string::npos) << run.output;
    // The kill of the daemon leaves the fan forced until a daemon starts again.
    EXPECT_NE(run.output.find("KILLED 1"), std::string::npos) << run.output;
    for (const char* ending :
         {"manual-off", "helper-stopped", "helper-killed-and-started", "program-quit", "program-killed"})
        EXPECT_NE(run.output.find(fmt::format("ENDED {} 2\n", ending)), std::string::npos) << ending << "\n" << run.output;
    const std::regex held("HELD (\\d+) (\\d+)");
    int targets = 0;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), held), end; it != end; ++it, ++targets)
        std::fprintf(stderr, "%s RPM held within 5 %% after %s ms\n", (*it)[1].str().c_str(), (*it)[2].str().c_str());
    EXPECT_EQ(targets, 5) << run.output;
    const auto audit = vtl::testing::fileText(m.home / "data" / "Vantorel" / "fan-audit.log");
    EXPECT_NE(audit.find("set-target\tF0Tg\t1500\tok"), std::string::npos) << audit;
    EXPECT_NE(run.output.find("QUIT_AUDIT restore-auto\tF0Md\t-\tok\n"), std::string::npos) << run.output;
}

// Sets or clears a file's immutable flag; whether chattr did.
bool setImmutable(const fs::path& file, bool on) {
    return std::system(fmt::format("chattr {}i '{}' 2>/dev/null", on ? '+' : '-', file.string()).c_str()) == 0;
}

// Whether a file under `dir` can be made to refuse writes, as root on a file system with
// immutable files can.
bool canRefuseWrites(const fs::path& dir) {
    const fs::path probe = dir / "immutable-probe";
    std::ofstream(probe) << "1\n";
    const bool can = setImmutable(probe, true) && !std::ofstream(probe, std::ios::app).good();
    setImmutable(probe, false);
    fs::remove(probe);
    return can;
}

TEST(FanControlEndToEnd, AFanWhoseHandBackIsRefusedIsShownForcedUntilTheDaemonReturnsIt) {
    if (auto why = cannotDrive()) GTEST_SKIP() << *why;
    Machine m("fan-refused-e2e");
    if (!canRefuseWrites(m.home)) GTEST_SKIP() << "files cannot be made immutable here (root on ext4 or tmpfs)";
    const fs::path chip = m.root / "sys" / "class" / "hwmon" / "hwmon0";
    fs::create_directories(chip);
    auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; };
    put(chip / "name", "nct6775");
    put(chip / "fan1_target", "1100");
    fs::create_symlink("fan1_target", chip / "fan1_input");
    put(chip / "fan1_min", "300");
    put(chip / "fan1_max", "2400");
    put(chip / "pwm1_enable", "5");

    const auto run = m.run(kRefusedScript, "hwmon0", fmt::format("'{}'", VTL_BINARY_DIR));
    setImmutable(chip / "pwm1_enable", false);
    ASSERT_TRUE(vtl::testing::succeeded(run)) << m.failure(run);
    // Refused, the fan stays forced at its target; handed back, the chip's mode and target are
    // as they were.
    EXPECT_NE(run.output.find("REFUSED pwm1_enable=1 target=2000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("STILL pwm1_enable=1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("HANDED_BACK pwm1_enable=5 target=1100"), std::string::npos) << run.output;
    const auto audit = vtl::testing::fileText(m.home / "data" / "Vantorel" / "fan-audit.log");
    EXPECT_NE(audit.find("restore-auto\tF0Md\t-\tnotPermitted"), std::string::npos) << audit;
    const std::string appLog = vtl::testing::fileText(m.log);
    EXPECT_NE(appLog.find("The fan helper returned fan 0 to automatic control"), std::string::npos) << appLog;
}

TEST(FanControlEndToEnd, ARecordTheDaemonCannotPlaceIsShownForcedUntilItHandsTheFanBack) {
    if (auto why = cannotDrive()) GTEST_SKIP() << *why;
    Machine m("fan-record-e2e");
    // Two chips of one name and no device (as some drivers register theirs), each with a fan of
    // its own speed target; the first still in manual mode, as a daemon killed while it held the
    // fan left it.
    auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; };
    const fs::path virtualChips = m.root / "sys" / "devices" / "virtual" / "hwmon";
    fs::create_directories(m.root / "sys" / "class" / "hwmon");
    for (const auto& [hwmon, mode] : {std::pair{"hwmon2", "1"}, std::pair{"hwmon3", "2"}}) {
        const fs::path chip = virtualChips / hwmon;
        fs::create_directories(chip);
        put(chip / "name", "it87");
        put(chip / "fan1_target", "1100");
        fs::create_symlink("fan1_target", chip / "fan1_input");
        put(chip / "fan1_min", "300");
        put(chip / "fan1_max", "2400");
        put(chip / "pwm1_enable", mode);
        fs::create_directory_symlink(fs::path("../../devices/virtual/hwmon") / hwmon,
                                     m.root / "sys" / "class" / "hwmon" / hwmon);
    }
    // The record the daemon kept of the fan's automatic mode 2, when its chip was hwmon4, named
    // as the daemon names the record of a chip of no device.
    std::string record = "device" + (fs::canonical(virtualChips) / "hwmon4" / "it87" / "pwm1_enable").string();
    for (char& c : record)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    put(m.root / "run" / "hwmon-enable" / record, "2");

    const auto run = m.run(kRecordScript, "hwmon2", fmt::format("'{}' hwmon3", VTL_BINARY_DIR));
    ASSERT_TRUE(vtl::testing::succeeded(run)) << m.failure(run);
    // Named while kept, the fan forced; handed back, the chip's mode as recorded and no record.
    EXPECT_NE(run.output.find("NAMED pwm1_enable=1 records=1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("HANDED_BACK pwm1_enable=2 records=0"), std::string::npos) << run.output;
    const std::string appLog = vtl::testing::fileText(m.log);
    EXPECT_NE(appLog.find("cannot find the fan of its record " + record), std::string::npos) << appLog;
    EXPECT_NE(appLog.find("no longer lists its record " + record + " as forced"), std::string::npos) << appLog;
    const std::string helperAudit = vtl::testing::fileText(m.root / "log" / "helper-audit.log");
    EXPECT_NE(helperAudit.find("record " + record + ": several chips match its record"), std::string::npos)
        << helperAudit;
    fs::remove_all(m.home);
}

}  // namespace

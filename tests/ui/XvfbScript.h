#pragma once
// Runs a shell script that drives the real program on a private virtual X server, with a private home
// so that the user's own settings are neither read nor written.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/FileTree.h"
#include "support/Scratch.h"
#include "ui/PrivateBus.h"

extern char** environ;

namespace vtl::testing {

inline bool onPath(const char* tool) {
    std::string cmd = "command -v ";
    cmd.append(tool).append(" >/dev/null 2>&1");
    return std::system(cmd.c_str()) == 0;
}

// Shell helpers the scripts share; every wait is for a condition, with a deadline.
inline constexpr const char* kXvfbScriptPrelude = R"SH(
set -u
# Polls `cond` every 50 ms until it holds; fails after `secs` seconds.
wait_for() {
  local secs="$1"; shift
  local end=$(( $(date +%s%N) + secs * 1000000000 ))
  until eval "$@"; do
    if [ "$(date +%s%N)" -ge "$end" ]; then echo "TIMEOUT: $*"; return 1; fi
    sleep 0.05
  done
}
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# Waits until the window manager just started manages windows. Its check window is up before
# its event loop runs, and an event that comes in between may wait unseen until another one
# arrives: openbox reads such events into a queue of its own, which its loop looks at again only
# when more come, so a window mapped then stays unmapped while nothing else happens. It is
# ready once it manages a dock of the stand-in desktop (where the suite has one), and each look
# until then changes a property of the root window, an event the manager hears.
wm_manages_probe() {
  xprop -root -f _VTL_WM_PROBE 32c -set _VTL_WM_PROBE 1 >/dev/null 2>&1
  local w; w=$(xdotool search --name "^vtl-wm-probe$" 2>/dev/null | head -1)
  [ -n "$w" ] && xprop -id "$w" WM_STATE 2>/dev/null | grep -q "window state"
}
wm_ready() {
  wait_for 20 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || return 1
  [ -n "${VTL_FAKE_DESKTOP:-}" ] || return 0
  # The probe goes with the stand-in desktop, which ends at the end of its commands.
  { echo "dock vtl-wm-probe 0 0 1 1"; wait_for 20 wm_manages_probe >&2; seen=$?; echo "close vtl-wm-probe"
    exit $seen; } | "$VTL_FAKE_DESKTOP" >/dev/null
  local managed=${PIPESTATUS[0]}
  xprop -root -remove _VTL_WM_PROBE 2>/dev/null
  return "$managed"
}
# Starts the program `$1` on the simulated Mac with its log in `$2` and waits for its strip:
# sets `pid` (killed when the script exits early) and `strip`.
start_on_sim() {
  local log="$2"
  VANTOREL_PLATFORM=sim "$1" 2>"$log" &
  pid=$!
  trap 'kill -9 $pid 2>/dev/null' EXIT
  wait_for 30 'grep -q "MenuBarController initialized" "$log"' || return 10
  wait_for 30 'visible "^Vantorel$"' || return 11
  strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
}
# The place of the strip window `strip`: SX, SY and its height SH.
strip_place() { eval "$(xdotool getwindowgeometry --shell "$strip")"; SX=$X; SY=$Y; SH=$HEIGHT; }
# Opens the strip's context menu (after strip_place) and takes its entry number `$1` by
# keyboard: 1 About, 2 Settings, 3 Open Dashboard, 4 Refresh, 5 Mini Widget.
menu_entry() {
  xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 3
  wait_for 20 'visible "Vantorel Menu"' || exit 12
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
  wait_for 20 '! visible "Vantorel Menu"' || exit 13
}
)SH";

// A returning user's config folder under `home`: the first-run language picker has been
// answered, so it does not stand in front of what a test drives.
inline void seedFirstRunDone(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "config" / "vantorel");
    std::ofstream(home / "config" / "vantorel" / "defaults.json")
        << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true}"})";
}

struct ScriptRun {
    int status = -1;  // as from waitpid
    std::string output;
};

// The processes whose parent is this one.
inline std::set<pid_t> childrenOfThisProcess() {
    std::set<pid_t> children;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // After the name in parentheses, which may hold anything: the state, then the parent.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        if (rest >> state >> parent && parent == self) children.insert(pid_t(std::stol(name)));
    }
    return children;
}

// Ends, pass or fail, every process that a shell line started, also those that left its tree
// or were left by a parent that died (a bus daemon whose launcher was killed, a server whose
// script was ended by its timeout, a daemon that made a session of its own): while the line
// runs this process adopts every orphan among its descendants (a child subreaper), and when it
// has ended each of them that is left is asked to end (SIGTERM, so that a launcher ends what it
// launched), killed after `grace`, and reaped, until none is left. Children this process had
// before are not touched.
class EndsWhatItStarted {
  public:
    explicit EndsWhatItStarted(std::chrono::milliseconds grace = std::chrono::seconds(5))
        : grace_(grace), before_(childrenOfThisProcess()) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~EndsWhatItStarted() {
        for (int round = 0; round < 100; ++round) {
            std::set<pid_t> left;
            for (pid_t pid : childrenOfThisProcess())
                if (!before_.count(pid)) left.insert(pid);
            if (left.empty()) break;
            for (pid_t pid : left) ::kill(pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + grace_;
            while (!left.empty()) {
                for (auto it = left.begin(); it != left.end();)
                    it = ::waitpid(*it, nullptr, WNOHANG) == 0 ? std::next(it) : left.erase(it);
                if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
                ::usleep(20 * 1000);
            }
            for (pid_t pid : left) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    EndsWhatItStarted(const EndsWhatItStarted&) = delete;
    EndsWhatItStarted& operator=(const EndsWhatItStarted&) = delete;

  private:
    std::chrono::milliseconds grace_;
    std::set<pid_t> before_;
};

// A shell command line, its stderr with its stdout; whatever it started has ended when it
// returns (EndsWhatItStarted, with `grace`). The output goes through a file, not a pipe, which
// a process left running would hold open.
inline ScriptRun runShell(const std::string& cmd, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    ScriptRun run;
    std::string output = (std::filesystem::temp_directory_path() / "vantorel-run-XXXXXX").string();
    const int fd = ::mkostemp(output.data(), O_CLOEXEC);
    if (fd < 0) return run;
    {
        EndsWhatItStarted ends(grace);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fd, 1);
        ::posix_spawn_file_actions_adddup2(&actions, fd, 2);
        char shell[] = "/bin/sh";
        char dashC[] = "-c";
        std::string line = cmd;
        char* argv[] = {shell, dashC, line.data(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, shell, &actions, nullptr, argv, environ) == 0)
            while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
            }
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ::close(fd);
    run.output = fileText(output);
    ::unlink(output.c_str());
    return run;
}

// Whether a script ran to its end with status 0.
inline bool succeeded(const ScriptRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

// Why a script run failed: its status, what it printed and the program's log.
inline std::string failureReport(const ScriptRun& run, const std::string& appLog) {
    return "script status " + std::to_string(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) + "\n" +
           run.output + "\n--- app log ---\n" + appLog;
}

// An X authority file whose one cookie opens any display: the server's number is known only
// once it listens, and the server takes every cookie of the file whatever display it names.
inline bool writeWildcardAuthority(const std::filesystem::path& file) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    char cookie[16];
    if (!random.read(cookie, sizeof cookie)) return false;
    std::string entry;
    auto field = [&entry](std::string_view bytes) {
        entry.push_back(char(bytes.size() >> 8));
        entry.push_back(char(bytes.size() & 0xff));
        entry.append(bytes);
    };
    entry.append("\xff\xff", 2);  // FamilyWild: any address
    field("");                      // any address
    field("");                      // any display number
    field("MIT-MAGIC-COOKIE-1");
    field(std::string_view(cookie, sizeof cookie));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << entry;
    return bool(out.flush());
}

// Starts a private X server on a screen of `size` and runs the rest of the line with DISPLAY and
// XAUTHORITY set once it listens. It listens only on the socket in the abstract namespace, which
// clients try first: a socket file would need /tmp/.X11-unix, which the server makes where a
// machine has none (a fresh container's /tmp) and which would outlive the run. Its number is one
// where it holds both names: the lock file in /tmp, which it takes atomically or fails, and that
// socket, which is shared with every /tmp of the network namespace (a chroot's, a PrivateTmp
// service's), so that a server already there elsewhere, which it does not notice, would get this
// run's clients. A
// number picked by its lock file alone (xvfb-run -a) raced: two tests started together shared a
// server, one's clients refused by the other's cookie or driven by its keys. It never resets:
// by default a server resets when its last client leaves, and refuses a connection that
// arrives meanwhile, so a script's short looks (xdotool, xprop) while the program or a window
// manager was still connecting made that connection fail now and then.
inline constexpr const char* kPrivateXServer = R"SH(
dir="$1"; size="$2"; shift 2
# The inode of the socket listening as "@/tmp/.X11-unix/X<n>", if any.
abstract_inode() { awk -v p="@/tmp/.X11-unix/X$1" '$NF == p && $4 == "00010000" { print $7; exit }' /proc/net/unix; }
server=""
trap '[ -z "$server" ] || { kill $server 2>/dev/null; wait $server 2>/dev/null; }' EXIT
n=$(( 100 + $$ % 800 ))
for try in $(seq 1 50); do
  n=$(( n + 1 ))
  { [ -e "/tmp/.X$n-lock" ] || [ -n "$(abstract_inode $n)" ]; } && continue
  rm -f "$dir/display"
  Xvfb ":$n" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -nolisten unix -noreset -auth "$dir/Xauthority" 3>"$dir/display" 2>"$dir/xvfb.log" &
  server=$!
  end=$(( $(date +%s) + 60 ))
  until grep -q "^[0-9]" "$dir/display" 2>/dev/null || ! kill -0 $server 2>/dev/null || [ "$(date +%s)" -ge "$end" ]; do
    sleep 0.05
  done
  if grep -q "^[0-9]" "$dir/display" 2>/dev/null; then
    inode=$(abstract_inode $n)
    [ -n "$inode" ] && ls -l /proc/$server/fd 2>/dev/null | grep -q "socket:\[$inode\]" && break
  fi
  kill $server 2>/dev/null; wait $server 2>/dev/null; server=""
done
[ -n "$server" ] || { echo "No X server started:"; cat "$dir/xvfb.log"; exit 1; }
DISPLAY=":$n" XAUTHORITY="$dir/Xauthority" "$@"
status=$?
# What the server said, for a run that failed.
[ $status -eq 0 ] || { echo "--- X server :$n ---"; tail -n 15 "$dir/xvfb.log"; }
exit $status
)SH";

// The stand-in desktop's program (panels, plain windows, monitors), where the suite has one: the
// prelude's wm_ready maps a window with it.
#ifdef VTL_FAKE_DESKTOP
inline constexpr const char* kStandInDesktop = VTL_FAKE_DESKTOP;
#else
inline constexpr const char* kStandInDesktop = "";
#endif

// `script` (already written, starting with the prelude) runs as `bash script args...` on a
// private X server with a screen of `size` (1280x800 unless given), on a session bus of its own
// (privateSessionBus: the program's D-Bus clients and a script's accessibility bus find there
// only what the script starts, never the desktop's own services, nor a notification daemon
// started on this X server), with HOME and the XDG folders inside `home`.
inline ScriptRun runUnderXvfb(const std::filesystem::path& script, const std::filesystem::path& home,
                              const std::string& args, const std::string& size = "1280x800") {
    const std::filesystem::path x = home / "xserver";
    std::filesystem::create_directories(x);
    std::ofstream(x / "start.sh") << kPrivateXServer;
    if (!writeWildcardAuthority(x / "Xauthority")) return {};
    // The bus's socket is named below its folder, and a socket's name has room for 107 bytes,
    // which a build folder deep in a home (and a long test name) can use up below `home`: the
    // folder is one of the test's TMPDIR, which leaves the room.
    const ScratchDir bus("bus");
    const std::string cmd = "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY VTL_FAKE_DESKTOP='" +
                            std::string(kStandInDesktop) + "' HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                            (home / "config").string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                            "' timeout 170 bash '" + (x / "start.sh").string() + "' '" + x.string() + "' " + size +
                            " " + privateSessionBus(bus.path) + "bash '" + script.string() + "' " + args;
    return runShell(cmd);
}

// The value a script printed after `label`, to the end of that line; nothing when it printed no
// such line.
inline std::string valueAfter(const std::string& output, const std::string& label) {
    const auto at = output.find(label);
    if (at == std::string::npos) return {};
    const auto from = at + label.size();
    return output.substr(from, output.find('\n', from) - from);
}

// A folder whose disk does not answer, for a script (after the prelude) that has $hangingfs (the
// test's FUSE file system) and $mnt: `mount_hanging_folder ARGS...` mounts it at $mnt, holding
// the calls ARGS name, and sets fspid; the script ends with kCannotMount when it cannot mount.
// `held CALL` succeeds once a call of that kind is held. What the file system says is in
// $HOME/fs.out.
inline constexpr int kCannotMount = 77;
inline constexpr const char* kHangingFolderPrelude = R"SH(
mount_hanging_folder() {
  mkdir -p "$mnt"
  "$hangingfs" "$mnt" "$@" >"$HOME/fs.out" 2>&1 &
  fspid=$!
  wait_for 10 'grep -q MOUNTED "$HOME/fs.out" || ! kill -0 $fspid 2>/dev/null'
  grep -q MOUNTED "$HOME/fs.out" || { echo "CANNOT MOUNT: $(cat "$HOME/fs.out")"; exit 77; }
}
held() { grep -q "HELD $1" "$HOME/fs.out"; }
)SH";

// Why a script cannot have a folder whose disk does not answer here, or nothing.
inline std::string whyNoHangingFolder() {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session", "fusermount3"})
        if (!onPath(tool)) return std::string(tool) + " is not installed";
    if (::access("/dev/fuse", F_OK) != 0) return "/dev/fuse is not there";
    return {};
}

// runUnderXvfb for a script that mounts a hanging folder at `mnt`: whatever the script did,
// nothing stays mounted when this returns.
inline ScriptRun runWithHangingFolder(const std::filesystem::path& script, const std::filesystem::path& home,
                                      const std::string& args, const std::filesystem::path& mnt) {
    const ScriptRun run = runUnderXvfb(script, home, args);
    [[maybe_unused]] const int unmounted =
        std::system(("fusermount3 -u -z '" + mnt.string() + "' 2>/dev/null").c_str());
    return run;
}

// Whether a script ended because its hanging folder could not be mounted here.
inline bool couldNotMount(const ScriptRun& run) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotMount;
}

// A case's line with $MNT standing for the hanging folder.
inline std::string namingFolder(std::string line, const std::filesystem::path& mnt) {
    for (auto at = line.find("$MNT"); at != std::string::npos; at = line.find("$MNT", at + mnt.string().size()))
        line.replace(at, 4, mnt.string());
    return line;
}

}  // namespace vtl::testing

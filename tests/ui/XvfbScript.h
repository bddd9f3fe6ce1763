#pragma once
// Runs a shell script that drives the real program on a virtual X server, with a private home
// so that the user's own settings are neither read nor written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// A shell command line, its stderr with its stdout.
inline ScriptRun runShell(const std::string& cmd) {
    ScriptRun run;
    FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) run.output += buf;
    run.status = ::pclose(pipe);
    return run;
}

// `script` (already written, starting with the prelude) runs as `bash script args...` under
// xvfb-run on a screen of `size` (1280x800 unless given), with HOME and the XDG folders inside
// `home`; `wrapper` goes before `bash` (for example "dbus-run-session -- ").
inline ScriptRun runUnderXvfb(const std::filesystem::path& script, const std::filesystem::path& home,
                              const std::string& args, const std::string& size = "1280x800",
                              const std::string& wrapper = "") {
    const std::string cmd = "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                            (home / "config").string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                            "' timeout 170 xvfb-run -a -s '-screen 0 " + size + "x24' " + wrapper + "bash '" +
                            script.string() + "' " + args;
    return runShell(cmd);
}

}  // namespace vtl::testing

// The real program over this machine, started with a FIFO where each file it reads at start is
// expected (put there by the user or another program): the settings, the update check's state
// and the autostart entry. No writer ever comes, and still the strip shows; the log names the
// FIFO as not used, the FIFO stays a FIFO, and SIGTERM ends the program with status 0. One X
// server, one start per case. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"SH(
app="$1"; out="$2"; shift 2
cfg="$XDG_CONFIG_HOME"
for case in "$@"; do
  rm -rf "$cfg/vantorel" "$cfg/autostart"
  mkdir -p "$cfg/vantorel" "$cfg/autostart"
  [ "$case" = vantorel/defaults.json ] ||
    echo '{"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true}"}' > "$cfg/vantorel/defaults.json"
  mkfifo "$cfg/$case" || exit 9
  log="$out/fifo-$(basename "$case").log"
  "$app" 2>"$log" &
  pid=$!
  trap 'kill -9 $pid 2>/dev/null' EXIT
  wait_for 30 'grep -q "MenuBarController initialized" "$log"' || { echo "NO START $case"; exit 10; }
  wait_for 30 'visible "^Vantorel$"' || { echo "NO STRIP $case"; exit 11; }
  import -window root "$out/fifo-$(basename "$case").png"
  [ -p "$cfg/$case" ] || { echo "NOT A FIFO NOW $case"; exit 12; }
  kill -TERM $pid
  wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 13
  wait $pid
  echo "CASE $case EXIT $?"
  trap - EXIT
done
)SH";

TEST(FifoInPlaceLive, NoFifoWhereAFileIsReadHoldsTheStart) {
    for (const char* tool : {"xdotool", "import", "mkfifo", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const struct {
        const char* path;  // under the configuration folder
        const char* said;  // the log's line about it, after the FIFO's path
    } cases[] = {
        {"vantorel/defaults.json", " cannot be read (it is not a regular file)"},
        {"vantorel/updates.json", " cannot be read (it is not a regular file)"},
        {"autostart/com.vantorel.app.desktop", " is not used: it is not a regular file"},
    };
    vtl::testing::ScratchDir scratch("vtl-fifo");
    const fs::path home = scratch.path;
    const fs::path out = home / "out";
    fs::create_directories(out);
    const fs::path script = home / "fifo.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::string args = fmt::format("'{}' '{}'", VTL_APP_BIN, out.string());
    for (const auto& c : cases) args += fmt::format(" '{}'", c.path);
    const auto run = vtl::testing::runUnderXvfb(script, home, args);
    EXPECT_TRUE(vtl::testing::succeeded(run)) << run.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string log = vtl::testing::fileText(out / ("fifo-" + fs::path(c.path).filename().string() + ".log"));
        EXPECT_NE(run.output.find(fmt::format("CASE {} EXIT 0", c.path)), std::string::npos) << run.output << log;
        EXPECT_NE(log.find((home / "config" / c.path).string() + c.said), std::string::npos) << log;
    }
}

}  // namespace

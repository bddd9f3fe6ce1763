// Opens the popover of the real program on a virtual X server with the simulated Mac, picks
// the CPU page and leaves screenshots in the build folder: the overview it opens on, the top
// of the CPU page with live values, and the charts after they have grown over further ticks.
// Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Views/PopoverView.h"
#include "Views/SectionNavBar.h"
#include "Views/VTLTheme.h"
#include "platform/UserDefaults.h"
#include "ui/PopoverTestSupport.h"
#include "ui/XvfbScript.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

using testing::onPath;

constexpr const char* kScript = R"SH(
app="$1"; out="$2"; cpu_x="$3"; cpu_y="$4"; log="$out/popover-app.log"
# The popover looks different from the image `$1`.
shot() { import -window "$popover" "$1" 2>/dev/null; }
differs_from() {
  shot "$out/popover-now.png" || return 1
  [ "$(compare -metric AE "$1" "$out/popover-now.png" null: 2>&1 | cut -d' ' -f1)" != "0" ]
}
# Waits for `n` redraws of the popover, each one different from the one before.
redraws() {
  local n="$1" i=0
  shot "$out/popover-before.png" || return 1
  while [ $i -lt "$n" ]; do
    wait_for 20 'differs_from "$out/popover-before.png"' || return 1
    mv "$out/popover-now.png" "$out/popover-before.png"
    i=$((i + 1))
  done
}

VANTOREL_PLATFORM=sim "$app" 2>"$log" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT
wait_for 30 'visible "^Vantorel$"' || exit 10
strip=$(xdotool search --onlyvisible --name "^Vantorel$" | head -1)
wait_for 30 '[ "$(xdotool getwindowgeometry --shell "$strip" | sed -n "s/^WIDTH=//p")" -gt 24 ]' || exit 11
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 12
popover=$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)
eval "$(xdotool getwindowgeometry --shell "$popover")"
echo "POPOVER x=$X y=$Y w=$WIDTH h=$HEIGHT"
px=$X; py=$Y; pw=$WIDTH; ph=$HEIGHT
# The popover opens on the overview, which redraws with every tick.
redraws 2 || exit 13
cp "$out/popover-before.png" "$out/popover-overview.png"

# The CPU page replaces the overview; then its values change with the ticks.
xdotool mousemove $((px + cpu_x)) $((py + cpu_y)) click 1
wait_for 20 'differs_from "$out/popover-overview.png"' || exit 14
redraws 3 || exit 15
cp "$out/popover-before.png" "$out/popover-cpu.png"

# Down to the charts, which grow with every tick.
xdotool mousemove $((px + pw / 2)) $((py + ph / 2))
for i in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; done
redraws 3 || exit 16
cp "$out/popover-before.png" "$out/popover-cpu-charts.png"
rm -f "$out/popover-before.png" "$out/popover-now.png"
echo "SHOTS ok"
kill $pid
wait $pid
trap - EXIT
exit 0
)SH";

// Pixels close to `color` inside `area`.
int pixelsNear(const QImage& img, const QColor& color, const QRect& area, int tolerance = 48) {
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < tolerance && std::abs(c.green() - color.green()) < tolerance &&
                std::abs(c.blue() - color.blue()) < tolerance)
                ++n;
        }
    return n;
}

TEST(PopoverScreenshot, CPUPageWithLiveValuesAndGrowingCharts) {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "compare"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";

    // Where the CPU button sits in the popover of the simulated Mac, from the frame itself.
    QRect cpuButton;
    QRect overviewButton;
    {
        testing::Harness h(std::nullopt, false);
        PopoverView view(*h.coordinator, PopoverSection::overview, PopoverView::SurfaceKind::popover,
                         [](PopoverSection) {});
        view.show();
        h.vr.settle();
        auto rectOf = [&](PopoverSection s) {
            QAbstractButton* b = view.navigationBar()->button(s);
            return QRect(b->mapTo(&view, QPoint(0, 0)), b->size());
        };
        cpuButton = rectOf(PopoverSection::cpu);
        overviewButton = rectOf(PopoverSection::overview);
    }

    const fs::path out = fs::path(VTL_BINARY_DIR);
    const fs::path home = fs::temp_directory_path() / ("vantorel-popover-" + std::to_string(::getpid()));
    fs::create_directories(home / "config" / "vantorel");
    {
        // A settled first run, so that nothing but the popover asks for attention.
        vtl::testing::TestRuntime v;
        JsonFileUserDefaults defaults(home / "config" / "vantorel" / "defaults.json", v.log, v.clock);
        DisplayPreferences prefs;
        prefs.hasCompletedFirstRunLanguage = true;
        prefs.save(defaults);
    }
    const fs::path script = home / "popover.sh";
    std::ofstream(script) << testing::kXvfbScriptPrelude << kScript;
    for (const char* f : {"popover-overview.png", "popover-cpu.png", "popover-cpu-charts.png"}) fs::remove(out / f);

    const auto run = testing::runUnderXvfb(
        script, home,
        fmt::format("'{}' '{}' {} {}", VTL_APP_BIN, out.string(), cpuButton.center().x(), cpuButton.center().y()));
    const int status = run.status;
    const std::string& output = run.output;
    std::ifstream logFile(out / "popover-app.log");
    std::stringstream appLog;
    appLog << logFile.rdbuf();
    fs::remove_all(home);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "CPU button at " << cpuButton.center().x() << "," << cpuButton.center().y() << "; script status "
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
        << output << "\n--- app log ---\n"
        << appLog.str();
    EXPECT_NE(output.find("SHOTS ok"), std::string::npos) << output;

    testing::qtApp();
    const QColor accent = VTLTheme::accent();
    // The popover opened on the overview: its button is selected and its charts are drawn.
    const QImage overview(QString::fromStdString((out / "popover-overview.png").string()));
    ASSERT_FALSE(overview.isNull());
    EXPECT_GT(pixelsNear(overview, accent, overviewButton), 10);
    EXPECT_GT(pixelsNear(overview, VTLTheme::Metric::cpu(), QRect(0, 80, 360, 460), 40), 100);

    const QImage top(QString::fromStdString((out / "popover-cpu.png").string()));
    ASSERT_FALSE(top.isNull());
    EXPECT_EQ(top.size(), PopoverView::frameSize(PopoverView::SurfaceKind::popover));
    // The CPU button carries the selection's accent, the overview's no longer does.
    EXPECT_GT(pixelsNear(top, accent, cpuButton), 10);
    EXPECT_LT(pixelsNear(top, accent, overviewButton), 5);
    // The hero card and the cluster bars are drawn in the CPU and core colours.
    EXPECT_GT(pixelsNear(top, VTLTheme::Metric::cpu(), QRect(0, 60, 360, 120)), 200);
    EXPECT_GT(pixelsNear(top, VTLTheme::Metric::pCore(), QRect(0, 150, 360, 390), 40), 50);

    const QImage charts(QString::fromStdString((out / "popover-cpu-charts.png").string()));
    ASSERT_FALSE(charts.isNull());
    // Scrolled to the charts: the total's series is drawn in the CPU colour.
    EXPECT_GT(pixelsNear(charts, VTLTheme::Metric::cpu(), QRect(0, 80, 360, 460), 40), 100);
}

}  // namespace
}  // namespace vtl

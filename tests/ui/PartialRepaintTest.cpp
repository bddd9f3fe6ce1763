// Every page and window, on the simulated Mac and on this machine, in English and German: after
// ticks that change the figures, with the partial repaints the program really does, what the
// window shows equals a fresh drawing of the same state. A part that repaints a changed area
// differently from how it draws it whole (a card that clears its ground before laying it on
// again, a label that leaves a piece of its old text) shows up here as a pixel difference.
#include <gtest/gtest.h>

#include <QScreen>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "Views/MenuBarStripView.h"
#include "Views/MiniWidgetView.h"
#include "Views/PopoverView.h"
#include "platform/qt/StatusItem.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using S = PopoverSection;
using Kind = PopoverView::SurfaceKind;
using Language = Localization::Language;

// The window's pixels as its repaints left them, against a fresh drawing; both are saved in
// the build folder when they differ.
void expectShownIsFresh(QWidget& window, const std::string& name) {
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size()) << name;
    int differing = 0;
    QRect where;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != fresh.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    if (differing > 0) {
        const fs::path dir = fs::path(VTL_BINARY_DIR) / "repaint-differences";
        fs::create_directories(dir);
        shown.save(QString::fromStdString((dir / (name + "-shown.png")).string()));
        fresh.save(QString::fromStdString((dir / (name + "-fresh.png")).string()));
    }
    EXPECT_EQ(differing, 0) << name << ": pixels in " << where.x() << "," << where.y() << " " << where.width()
                            << "x" << where.height() << " differ from a fresh drawing";
}

// Ticks in which every figure changes: the machine's own readings move on, and the disk's,
// the network's and the memory's are moved further, so that no page keeps a figure still.
void ticksThatChangeEverything(Harness& h, int n) {
    for (int i = 0; i < n; ++i) {
        h.ticks(1);
        static double step = 1;
        step += 1;
        if (auto disk = h.coordinator->diskIO().latest.value()) {
            disk->bytesReadPerSecond = 1.5e6 * step;
            disk->bytesWrittenPerSecond = 0.7e6 * step;
            disk->readIOPS = 120 * step;
            disk->writeIOPS = 45 * step;
            for (auto& v : disk->volumes) v.bytesRead += std::uint64_t(1e9 * step);
            h.coordinator->diskIO().latest.set(*disk);
        }
        if (auto net = h.coordinator->network().latest.value()) {
            net->bytesInPerSecond = 2.5e5 * step;
            net->bytesOutPerSecond = 1.1e5 * step;
            net->totalBytesIn += std::uint64_t(1e8 * step);
            net->totalBytesOut += std::uint64_t(1e7 * step);
            h.coordinator->network().latest.set(*net);
        }
        if (auto memory = h.coordinator->memory().latest.value()) {
            memory->usedBytes = memory->totalBytes / 10 * (2 + std::uint64_t(step) % 7);
            h.coordinator->memory().latest.set(*memory);
        }
        h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        h.vr.settle();
    }
}

void everyWindow(Harness& h, const std::string& machine) {
    h.setPreferences([](DisplayPreferences& p) {
        p.showDiskIO = true;
        p.graphsDisk = true;
        p.graphsMemory = true;
        p.hogDetectorEnabled = true;
    });
    for (Language language : {Language::en, Language::de}) {
        Localization::shared().setPreference(language);
        const std::string lang = language == Language::en ? "en" : "de";
        for (Kind kind : {Kind::popover, Kind::dashboard})
            for (S section : popover_section::allCases()) {
                const std::string name = fmt::format("{}-{}-{}-{}", machine, popover_section::rawValue(section), lang,
                                                     kind == Kind::popover ? "popover" : "dashboard");
                SCOPED_TRACE(name);
                PopoverView view(*h.coordinator, section, kind);
                view.show();
                std::unique_ptr<QWidget> alone;
                QWidget* window = &view;
                if (view.selectedSection() != section) {
                    // A section this machine does not offer: its page alone.
                    alone.reset(PopoverView::makeSectionBody(section, *h.coordinator));
                    alone->resize(view.sectionBody()->size());
                    alone->show();
                    window = alone.get();
                }
                h.ticks(2);
                h.letAnimationsEnd();
                // Now only what changes is repainted.
                ticksThatChangeEverything(h, 3);
                h.letAnimationsEnd();
                expectShownIsFresh(*window, name);
            }
        {
            StatusItem item;
            auto* strip = new MenuBarStripView(*h.coordinator);
            item.setContentView(strip);
            item.setLength(int(strip->contentWidth()) + 40);
            item.show();
            ticksThatChangeEverything(h, 3);
            expectShownIsFresh(item, machine + "-strip-" + lang);
        }
        {
            MiniWidgetView mini(*h.coordinator, h.vr.clock, 16);
            mini.show();
            ticksThatChangeEverything(h, 3);
            h.letAnimationsEnd();
            expectShownIsFresh(mini, machine + "-mini-" + lang);
        }
    }
    Localization::shared().setPreference(Language::en);
}

TEST(PartialRepaints, EveryWindowOfTheSimulatedMacShowsWhatAFreshDrawingShows) {
    Harness h(std::nullopt, false);
    everyWindow(h, "sim");
}

TEST(PartialRepaints, EveryWindowOfThisMachineShowsWhatAFreshDrawingShows) {
    Harness h(fs::path("/"), false);
    everyWindow(h, "linux");
}

}  // namespace
}  // namespace vtl

// Shows the overview, CPU, memory, GPU, disk, network, battery, system and settings pages and the hog panel
// in the popover's and the dashboard's frame, in English and German, over the simulated Mac
// and over this machine, and leaves a picture of each in the build folder (page-shots/). Every
// text must fit its place: no label is narrower than its text and no page is wider than its
// frame (see CutText.h). This machine is read as the
// program reads it; its sources answer at once on the test's inline workers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include <QVBoxLayout>

#include "Views/Popover/Processes/HogPanel.h"
#include "Views/PopoverView.h"
#include "ui/CutText.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using S = PopoverSection;
using Kind = PopoverView::SurfaceKind;
using Language = Localization::Language;

void shoot(Harness& h, const std::string& machine) {
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "page-shots";
    fs::create_directories(dir);
    for (Language language : {Language::en, Language::de})
        for (Kind kind : {Kind::popover, Kind::dashboard})
            for (S section : {S::overview, S::cpu, S::memory, S::gpu, S::disk, S::network, S::battery, S::system,
                               S::settings}) {
                Localization::shared().setPreference(language);
                h.setPreferences([](DisplayPreferences& p) {
                    p.showDiskIO = true;
                    p.graphsDisk = true;
                    p.graphsMemory = true;
                });
                const std::string name = fmt::format("{}-{}-{}-{}", machine, popover_section::rawValue(section),
                                                     language == Language::en ? "en" : "de",
                                                     kind == Kind::popover ? "popover" : "dashboard");
                SCOPED_TRACE(name);
                PopoverView view(*h.coordinator, section, kind);
                view.show();
                h.ticks(3);
                // A section this machine does not offer is still drawn: its page alone, in the
                // room the frame gives a page.
                std::unique_ptr<QWidget> alone;
                QWidget* page = view.sectionBody();
                QWidget* shot = &view;
                if (view.selectedSection() != section) {
                    alone.reset(PopoverView::makeSectionBody(section, *h.coordinator));
                    alone->resize(view.sectionBody()->size());
                    alone->show();
                    h.ticks(1);
                    page = shot = alone.get();
                }
                h.letAnimationsEnd();
                ASSERT_TRUE(shot->grab().save(QString::fromStdString((dir / (name + ".png")).string())));
                auto* scroll = page->findChild<QScrollArea*>();
                ASSERT_NE(scroll, nullptr);
                QWidget* content = scroll->widget();
                EXPECT_LE(content->minimumSizeHint().width(), scroll->viewport()->width());
                if (content->height() > scroll->viewport()->height())
                    content->grab().save(QString::fromStdString((dir / (name + "-full.png")).string()));
                EXPECT_EQ(testing::cutTexts(*content), std::vector<std::string>{});
            }
    Localization::shared().setPreference(Language::en);
}

// The overview and memory pages with memory pressure and a purge result and error, and the
// hog panel with reports of each severity.
void shootStates(Harness& h, const std::string& machine) {
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "page-shots";
    fs::create_directories(dir);
    HogReport busy{.pid = 4100,
                   .name = "indexer-with-a-rather-long-name --all",
                   .averageCPU = 0.93,
                   .peakCPU = 2.4,
                   .activeSeconds = 1260};
    HogReport warm{.pid = 4101, .name = "<b>sync</b>", .averageCPU = 0.31, .peakCPU = 0.8, .activeSeconds = 420};
    HogReport mild{.pid = 4102, .name = "process_api", .averageCPU = 0.18, .peakCPU = 0.25, .activeSeconds = 310};
    for (Language language : {Language::en, Language::de})
        for (Kind kind : {Kind::popover, Kind::dashboard}) {
            Localization::shared().setPreference(language);
            const std::string suffix = fmt::format("{}-{}", language == Language::en ? "en" : "de",
                                                   kind == Kind::popover ? "popover" : "dashboard");
            h.coordinator->memory().pressure.set(MemoryStats::Pressure::warning);
            const std::uint64_t used = 8ull << 30;
            h.coordinator->memoryPurge().lastResult.set(
                MemoryPurgeService::PurgeResult{used, used - (700ull << 20), 2.4});
            h.coordinator->memoryPurge().lastError.set(MemoryPurgeService::PurgeError::authCancelledByUser());
            for (S section : {S::overview, S::memory}) {
                const std::string name =
                    fmt::format("{}-{}-pressure-{}", machine, popover_section::rawValue(section), suffix);
                SCOPED_TRACE(name);
                PopoverView view(*h.coordinator, section, kind);
                view.show();
                h.ticks(2);
                h.coordinator->memory().pressure.set(MemoryStats::Pressure::warning);
                h.ticks(1);
                h.letAnimationsEnd();
                ASSERT_TRUE(view.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
                auto* scroll = view.sectionBody()->findChild<QScrollArea*>();
                QWidget* content = scroll->widget();
                EXPECT_LE(content->minimumSizeHint().width(), scroll->viewport()->width());
                if (content->height() > scroll->viewport()->height())
                    content->grab().save(QString::fromStdString((dir / (name + "-full.png")).string()));
                EXPECT_EQ(testing::cutTexts(*content), std::vector<std::string>{});
            }
            h.coordinator->memory().pressure.set(MemoryStats::Pressure::normal);
            h.coordinator->memoryPurge().lastResult.set(std::nullopt);
            h.coordinator->memoryPurge().lastError.set(std::nullopt);

            h.coordinator->hogDetector().isEnabled.set(true);
            h.coordinator->hogDetector().hogs.set({busy, warm, mild});
            HogPanel panel(*h.coordinator);
            panel.setStyleSheet(QString());
            QWidget frame;
            frame.setFixedWidth(PopoverView::frameSize(kind).width() - 2 * 14);
            auto* l = new QVBoxLayout(&frame);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(&panel);
            frame.show();
            h.vr.settle();
            const std::string name = fmt::format("{}-hogs-{}", machine, suffix);
            ASSERT_TRUE(frame.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
            EXPECT_EQ(testing::cutTexts(frame), std::vector<std::string>{}) << name;
            l->removeWidget(&panel);
            panel.setParent(nullptr);
            h.coordinator->hogDetector().hogs.set({});
        }
    Localization::shared().setPreference(Language::en);
}

TEST(PageScreenshots, SimulatedMac) {
    // The simulated machine's own facts, as the program detects them, not the test profile.
    Harness h(std::nullopt, false);
    shoot(h, "sim");
    shootStates(h, "sim");
}

TEST(PageScreenshots, ThisMachine) {
    Harness h(fs::path("/"), false);
    shoot(h, "linux");
    shootStates(h, "linux");
}

}  // namespace
}  // namespace vtl

// Shows the GPU, disk, network, battery and system pages in the popover's and the dashboard's
// frame, in English and German, over the simulated Mac and over this machine, and leaves a
// picture of each in the build folder (page-shots/). Every text must fit its place: no label
// is narrower than its text and no page is wider than its frame. This machine is read as the
// program reads it; its sources answer at once on the test's inline workers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "Views/PopoverView.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using S = PopoverSection;
using Kind = PopoverView::SurfaceKind;
using Language = Localization::Language;

// Labels whose text is cut short: too narrow for their one line of text.
std::vector<std::string> cutLabels(QWidget& page) {
    std::vector<std::string> out;
    for (auto* label : page.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&page) || label->wordWrap() || label->text().isEmpty()) continue;
        // Addresses are shortened in the middle by design.
        if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (label->contentsRect().width() < needed) out.push_back(label->text().toStdString());
    }
    return out;
}

void shoot(Harness& h, const std::string& machine) {
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "page-shots";
    fs::create_directories(dir);
    for (Language language : {Language::en, Language::de})
        for (Kind kind : {Kind::popover, Kind::dashboard})
            for (S section : {S::gpu, S::disk, S::network, S::battery, S::system}) {
                Localization::shared().setPreference(language);
                h.setPreferences([](DisplayPreferences& p) {
                    p.showDiskIO = true;
                    p.graphsDisk = true;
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
                ASSERT_TRUE(shot->grab().save(QString::fromStdString((dir / (name + ".png")).string())));
                auto* scroll = page->findChild<QScrollArea*>();
                ASSERT_NE(scroll, nullptr);
                QWidget* content = scroll->widget();
                EXPECT_LE(content->minimumSizeHint().width(), scroll->viewport()->width());
                if (content->height() > scroll->viewport()->height())
                    content->grab().save(QString::fromStdString((dir / (name + "-full.png")).string()));
                EXPECT_EQ(cutLabels(*content), std::vector<std::string>{});
            }
    Localization::shared().setPreference(Language::en);
}

TEST(PageScreenshots, SimulatedMac) {
    // The simulated machine's own facts, as the program detects them, not the test profile.
    Harness h(std::nullopt, false);
    shoot(h, "sim");
}

TEST(PageScreenshots, ThisMachine) {
    Harness h(fs::path("/"), false);
    shoot(h, "linux");
}

}  // namespace
}  // namespace vtl

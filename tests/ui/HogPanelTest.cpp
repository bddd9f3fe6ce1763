// The hog panel on its own: severity, subtitle and average of each report, the empty and
// switched-off notes, and that it follows the detector only while on screen.
#include <gtest/gtest.h>

#include <QLabel>

#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Processes/HogPanel.h"
#include "Views/VTLTheme.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;

HogReport report(double active, double peak, double average, std::string name = "worker") {
    HogReport r;
    r.pid = 700;
    r.name = std::move(name);
    r.activeSeconds = active;
    r.peakCPU = peak;
    r.averageCPU = average;
    return r;
}

TEST(HogPanel, SeveritySubtitleAndAverage) {
    testing::qtApp();
    struct Case {
        HogReport r;
        const char* symbol;
        QColor color;
        std::string subtitle;
        std::string average;
    };
    const Case cases[] = {
        {report(899, 1.5, 0.4), "exclamationmark.circle", VTLTheme::orange(), "14 min \u00B7 peak 150%", "40%"},
        {report(900, 1.5, 0.4), "exclamationmark.triangle.fill", VTLTheme::red(), "15 min \u00B7 peak 150%", "40%"},
        {report(300, 2.0, 0.2), "exclamationmark.triangle.fill", VTLTheme::red(), "5 min \u00B7 peak 200%", "20%"},
        {report(299.9, 1.239, 0.157), "circle", VTLTheme::secondaryText(), "4 min \u00B7 peak 123%", "16%"},
        {report(60, 0.157, 0.157), "circle", VTLTheme::secondaryText(), "1 min \u00B7 peak 15%", "16%"},
    };
    for (const auto& c : cases) {
        const auto s = HogPanel::severity(c.r);
        EXPECT_STREQ(s.symbol, c.symbol) << c.subtitle;
        EXPECT_EQ(s.color, c.color) << c.subtitle;
        EXPECT_EQ(HogPanel::subtitle(c.r), c.subtitle);
        EXPECT_EQ(HogPanel::averageText(c.r), c.average) << c.subtitle;
    }
}

struct HogPanelOnScreen : ::testing::Test {
    Harness h;
    std::string text(QWidget& w, const char* name) {
        return w.findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    }
};

TEST_F(HogPanelOnScreen, NotesRowsAndPlainNames) {
    auto& detector = h.coordinator->hogDetector();
    detector.isEnabled.set(false);
    HogPanel panel(*h.coordinator);
    panel.resize(300, 200);
    panel.show();
    h.vr.settle();
    EXPECT_TRUE(panel.isObserving());
    EXPECT_EQ(text(panel, "hogTitle"), "Background hogs");
    EXPECT_EQ(text(panel, "hogCount"), "0");
    EXPECT_EQ(text(panel, "hogNote"), Localization::shared().string(L10n::Key::hog_disabledHint));

    detector.isEnabled.set(true);
    h.vr.settle();
    EXPECT_EQ(text(panel, "hogNote"), "Nothing has crossed the threshold yet.");
    EXPECT_EQ(panel.rowCount(), 0);

    const std::string longName(200, 'x');
    detector.hogs.set({report(1000, 1, 0.5, "<i>markup</i>\u202E\n"), report(400, 1, 0.3, longName)});
    h.vr.settle();
    EXPECT_EQ(text(panel, "hogCount"), "2");
    EXPECT_FALSE(panel.findChild<QLabel*>(QStringLiteral("hogNote"))->isVisibleTo(&panel));
    EXPECT_EQ(panel.rowCount(), 2);
    const auto names = panel.findChildren<ElidedLabel*>(QStringLiteral("hogName"));
    // Markup is the characters it is; what would turn the text around or break it is escaped.
    EXPECT_EQ(names[0]->fullText().toStdString(), "<i>markup</i>\\u202E\\n");
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    // A long name is cut to one line and the average keeps its place at the trailing edge.
    EXPECT_TRUE(names[1]->isElided());
    const auto averages = panel.findChildren<QLabel*>(QStringLiteral("hogAverage"));
    EXPECT_EQ(averages[1]->text().toStdString(), "30%");
    EXPECT_LE(averages[1]->mapTo(&panel, QPoint(averages[1]->width(), 0)).x(), panel.width());
    EXPECT_GE(averages[1]->width(), averages[1]->fontMetrics().horizontalAdvance(averages[1]->text()));

    // Off screen it does not listen; back on screen it shows the newest list.
    panel.hide();
    EXPECT_FALSE(panel.isObserving());
    detector.hogs.set({});
    h.vr.settle();
    EXPECT_EQ(panel.rowCount(), 2);
    panel.show();
    h.vr.settle();
    EXPECT_EQ(panel.rowCount(), 0);
}

// The coordinator's own detector, fed a process list every 5 s for six minutes of virtual time:
// the busy process shows up in the panel, the idle one does not.
TEST_F(HogPanelOnScreen, ABusyProcessOfTheDetectorIsListed) {
    auto& detector = h.coordinator->hogDetector();
    detector.isEnabled.set(true);
    HogPanel panel(*h.coordinator);
    panel.resize(320, 160);
    panel.show();
    const std::uint32_t me = ::getuid();
    const std::vector<ProcessSnapshot> list{
        {.pid = 9001, .name = "busy-loop", .executablePath = "/home/u/busy-loop", .uid = me, .cpuPercent = 0.97},
        {.pid = 9002, .name = "idle", .executablePath = "/home/u/idle", .uid = me, .cpuPercent = 0.01},
    };
    for (int i = 0; i <= 72; ++i) {
        detector.observe(list);
        h.vr.exec.advance(std::chrono::seconds(5));
    }
    h.vr.settle();
    ASSERT_EQ(panel.rowCount(), 1);
    EXPECT_EQ(panel.findChild<ElidedLabel*>(QStringLiteral("hogName"))->fullText().toStdString(), "busy-loop");
    EXPECT_EQ(text(panel, "hogSubtitle"), "6 min \u00B7 peak 97%");
    EXPECT_EQ(text(panel, "hogAverage"), "97%");
}

}  // namespace
}  // namespace vtl

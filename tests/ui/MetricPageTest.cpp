// The frame the metric pages share: it observes the coordinator only while on screen and redraws
// at most once per turn of the event loop; the small parts it offers; the waiting spinner runs
// only while it is shown.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Views/ActivitySpinner.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/WhileShown.h"
#include "platform/observe/Published.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;

class CountingPage : public MetricPage {
  public:
    explicit CountingPage(MetricsCoordinator& c) : MetricPage(c) {
        cards().addWidget(new QLabel(QStringLiteral("card")));
    }
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};

TEST(MetricPageFrame, ObservesOnlyOnScreenAndRedrawsOncePerTurn) {
    Harness h;
    CountingPage page(*h.coordinator);
    h.ticks(2);
    EXPECT_FALSE(page.isObserving());
    EXPECT_EQ(page.refreshes, 0);

    page.show();
    EXPECT_TRUE(page.isObserving());
    EXPECT_EQ(page.refreshes, 1);  // drawn from what the coordinator holds at once

    // Several announcements before the loop turns make one redraw.
    auto announce = [&](int n) {
        for (int i = 0; i < n; ++i) {
            DisplayPreferences p = h.coordinator->preferences.value();
            p.showGPU = !p.showGPU;
            h.coordinator->preferences.set(p);
        }
    };
    page.refreshes = 0;
    announce(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.refreshes, 1);

    // A redraw still queued when the page leaves the screen is dropped.
    announce(1);
    page.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.refreshes, 1);
    EXPECT_FALSE(page.isObserving());
    h.ticks(2);
    EXPECT_EQ(page.refreshes, 1);

    // Back on screen it observes again.
    page.show();
    EXPECT_TRUE(page.isObserving());
    EXPECT_EQ(page.refreshes, 2);
}

TEST(MetricPageFrame, ScrollViewUsesTheThinBar) {
    Harness h;
    CountingPage page(*h.coordinator);
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(scroll->verticalScrollBar()->styleSheet().contains(QStringLiteral("width: 8px")));
    EXPECT_NE(page.findChild<QLabel*>(), nullptr);
}

TEST(WhileShownParts, ARedrawAskedForManyTimesRunsOnceOnlyWhileShownAndNeverAfterItsOwner) {
    testing::qtApp();
    int runs = 0;
    Published<int> watched(0);
    auto owner = std::make_unique<QObject>();
    auto whileShown = std::make_unique<WhileShown>(
        *owner,
        [&](const std::function<void()>& changed) {
            std::vector<Cancellable> out;
            out.push_back(watched.subscribe([changed](const int&) { changed(); }));
            return out;
        },
        [&] { ++runs; });
    auto change = [&](int times) {
        for (int i = 0; i < times; ++i) watched.set(watched.value() + 1);
    };

    change(2);  // not observed before it is shown
    EXPECT_EQ(watched.subscriberCount(), 0u);
    EXPECT_TRUE(whileShown->shown());
    EXPECT_FALSE(whileShown->shown());  // a second show observes nothing twice
    EXPECT_EQ(watched.subscriberCount(), 1u);

    change(3);
    EXPECT_EQ(runs, 0);  // not before the loop turns
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);

    // Queued, then hidden: dropped, and nothing observed any more.
    change(1);
    whileShown->hidden();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(watched.subscriberCount(), 0u);

    // Queued, then the owner goes: nothing runs after it.
    EXPECT_TRUE(whileShown->shown());
    change(1);
    owner.reset();
    whileShown.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(PageParts, LabelsHeadersAndRows) {
    testing::qtApp();
    std::unique_ptr<QLabel> label(page::makeLabel(QFont(), Qt::white, "name"));
    EXPECT_EQ(label->objectName(), QStringLiteral("name"));
    page::setText(label.get(), "12 %");
    EXPECT_EQ(label->text(), QStringLiteral("12 %"));
    page::setColor(label.get(), Qt::red);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));

    std::unique_ptr<QLabel> header(page::makeSectionHeader());
    page::setSectionHeader(header.get(), "Größe");
    EXPECT_EQ(header->text(), QStringLiteral("GRÖSSE"));

    page::Row row = page::makeRow("cpu", "aRow");
    std::unique_ptr<QWidget> owner(row.widget);
    page::setRow(row, "Model", "Some chip");
    EXPECT_EQ(row.label->text(), QStringLiteral("Model"));
    EXPECT_EQ(row.value->text(), QStringLiteral("Some chip"));
    EXPECT_FALSE(row.symbol->pixmap().isNull());
}

TEST(ActivitySpinner, RunsOnlyWhileShown) {
    testing::qtApp();
    ActivitySpinner spinner(14);
    EXPECT_FALSE(spinner.isSpinning());
    spinner.show();
    EXPECT_TRUE(spinner.isSpinning());
    spinner.hide();
    EXPECT_FALSE(spinner.isSpinning());
}

}  // namespace
}  // namespace vtl

// The CPU page's formatters, the per-core bars and the usage bar.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <random>

#include "Views/FrameClock.h"
#include "Views/LengthAnimation.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/CPU/PerCoreBarsView.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PopoverFormatters, HistoryTitles) {
    testing::qtApp();
    Localization::shared().setPreference(Localization::Language::en);
    using R = DisplayPreferences::HistoryRange;
    EXPECT_EQ(page::historyTitle(R::oneMinute), "Last 60 s");
    EXPECT_EQ(page::historyTitle(R::fiveMinutes), "Last 5 m");
    EXPECT_EQ(page::historyTitle(R::fifteenMinutes), "Last 15 m");
    EXPECT_EQ(page::historyTitle(R::oneHour), "Last 1 h");
}

TEST(PopoverBars, FillLengthsClampAndKeepASliver) {
    struct Case {
        double value;
        qreal width;
        qreal usage;
        qreal perCore;
    };
    const Case cases[] = {
        {0.5, 200, 100, 100}, {0.005, 200, 2, 2}, {0, 200, 2, 2},    {-1, 200, 2, 2},
        {1, 200, 200, 200},   {3, 200, 200, 200}, {kNaN, 200, 0, 2}, {0.5, 1, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(UsageBar::fillWidth(c.value, c.width), c.usage) << c.value << " in " << c.width;
        EXPECT_DOUBLE_EQ(PerCoreBarsView::fillWidth(c.value, c.width), c.perCore) << c.value << " in " << c.width;
    }
}

// Bars of the performance cores, 280 px wide.
std::unique_ptr<PerCoreBarsView> coreBars(const FrameClock& frames, const std::vector<double>& loads) {
    auto view = std::make_unique<PerCoreBarsView>(frames, "Per core", "p.circle", loads, "P", Qt::blue);
    view->resize(280, view->sizeHint().height());
    return view;
}

TEST(PopoverBars, PerCoreRowsAreLabelledAndAligned) {
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    std::vector<double> loads(10, 0.5);
    auto bars = coreBars(frames, loads);
    PerCoreBarsView& view = *bars;
    EXPECT_EQ(PerCoreBarsView::coreCountText(loads.size()), "10 Cores");
    EXPECT_EQ(PerCoreBarsView::coreCountText(0), "0 Cores");
    EXPECT_EQ(PerCoreBarsView::rowLabel("P", 0), "P0");
    EXPECT_EQ(PerCoreBarsView::rowLabel("P", 9), "P9");
    // Every bar starts after the fixed label column, whatever the label's length.
    for (std::size_t i = 0; i < loads.size(); ++i) {
        EXPECT_DOUBLE_EQ(view.barRect(i).left(), view.barRect(0).left());
        EXPECT_DOUBLE_EQ(view.barRect(i).width(), view.barRect(0).width());
        EXPECT_DOUBLE_EQ(view.barRect(i).height(), PerCoreBarsView::kBarHeight);
    }
    EXPECT_GT(view.barRect(9).top(), view.barRect(0).top());
    EXPECT_LE(view.barRect(9).bottom(), view.height());

    // No rows: only the header.
    PerCoreBarsView empty(frames, "Per core", "p.circle", {}, "P", Qt::blue);
    EXPECT_LT(empty.sizeHint().height(), view.sizeHint().height());
}

// Frames come at most 30 times a second, only for what moved by a whole pixel, and only while
// the widget is on screen; the curve eases out and lands on the target.
TEST(PopoverAnimation, FramesAreCappedAndOnlyForVisibleMoves) {
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    bool onScreen = true;
    std::vector<std::vector<LengthAnimation::Move>> reported;
    LengthAnimation anim(
        frames, std::chrono::milliseconds(200), [&] { return onScreen; },
        [&](const std::vector<LengthAnimation::Move>& m) { reported.push_back(m); });
    anim.jumpTo({10, 10, 10});
    anim.animateTo({110, 10.4, 60}, 1.0);
    EXPECT_TRUE(frames.isRunning());
    for (int i = 0; i < 30 && frames.isRunning(); ++i) {
        vr.exec.advance(std::chrono::milliseconds(10));
        vr.settle();
    }
    EXPECT_FALSE(frames.isRunning());
    // 200 ms at 30 frames a second: six frames, the second length (0.4 px) in none of them.
    ASSERT_EQ(reported.size(), 6u);
    for (const auto& frame : reported)
        for (const auto& m : frame) {
            EXPECT_NE(m.index, 1u);
            EXPECT_GE(std::abs(m.to - m.from), 1.0);
        }
    // Ease-out: the first frame covers more than its share of the time.
    EXPECT_GT(reported.front().front().to - 10, 100.0 / 6);
    EXPECT_DOUBLE_EQ(anim.drawn(0), 110);
    EXPECT_DOUBLE_EQ(anim.drawn(2), 60);
    EXPECT_DOUBLE_EQ(anim.drawn(1), 10);

    // Less than a pixel everywhere: no frame at all, and what is drawn stays.
    reported.clear();
    anim.animateTo({110.5, 10.2, 60.9}, 1.0);
    EXPECT_FALSE(frames.isRunning());
    EXPECT_DOUBLE_EQ(anim.drawn(0), 110);
    // Off screen: the targets are taken at once, without frames.
    onScreen = false;
    anim.animateTo({0, 0, 0}, 1.0);
    EXPECT_FALSE(frames.isRunning());
    EXPECT_DOUBLE_EQ(anim.drawn(0), 0);
    // Scrolled away mid-way: the next frame ends it.
    onScreen = true;
    anim.animateTo({100, 100, 100}, 1.0);
    vr.exec.advance(FrameClock::kFrameInterval);
    vr.settle();
    onScreen = false;
    vr.exec.advance(FrameClock::kFrameInterval);
    vr.settle();
    EXPECT_FALSE(frames.isRunning());
    EXPECT_DOUBLE_EQ(anim.drawn(0), 100);
    EXPECT_EQ(reported.size(), 1u);
}

// Collects the areas repainted in a widget.
class PaintRecorder : public QObject {
  public:
    explicit PaintRecorder(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

TEST(PopoverBars, AGroupOfBarsRepaintsOnlyWhatMoved) {
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    std::vector<double> loads(8, 0.25);
    auto bars = coreBars(frames, loads);
    PerCoreBarsView& view = *bars;
    view.show();
    vr.settle();
    PaintRecorder painted(&view);

    // One core moves: only its bar (and its percent) are repainted, on each frame.
    loads[3] = 0.75;
    view.setValues(loads);
    for (int i = 0; i < 10; ++i) {
        vr.exec.advance(FrameClock::kFrameInterval);
        vr.settle();
    }
    ASSERT_FALSE(painted.regions.empty());
    EXPECT_LE(painted.regions.size(), 7u);
    const QRect row3 =
        QRectF(0, view.barRect(3).top() - 5, view.width(), view.barRect(3).height() + 10).toAlignedRect();
    for (const auto& r : painted.regions) EXPECT_TRUE(row3.contains(r.boundingRect())) << r.boundingRect().y();
    EXPECT_NEAR(view.displayedFillWidth(3), 0.75 * view.barRect(3).width(), 1e-9);

    // A change of less than a pixel that keeps the percent text repaints nothing.
    painted.regions.clear();
    loads[3] += 0.001;
    view.setValues(loads);
    vr.exec.advance(std::chrono::milliseconds(300));
    vr.settle();
    EXPECT_TRUE(painted.regions.empty());

    // Hidden, new values cost no frames.
    view.hide();
    loads.assign(8, 0.9);
    view.setValues(loads);
    EXPECT_FALSE(frames.isRunning());
    EXPECT_NEAR(view.displayedFillWidth(0), 0.9 * view.barRect(0).width(), 1e-9);
}

// What the screen shows after many partial repaints equals a fresh drawing of the same state:
// no repaint left a trace of an older fill or text behind.
TEST(PopoverBars, PartialRepaintsLeaveNoTrace) {
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<double> loads(6, 0.3);
    auto* bars = new PerCoreBarsView(frames, "Per core", "p.circle", loads, "P", Qt::blue);
    auto* total = new UsageBar(frames, 0.3, Qt::green);
    total->setFixedHeight(6);
    layout->addWidget(bars);
    layout->addWidget(total);
    window.resize(280, 160);
    window.show();
    vr.settle();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int tick = 0; tick < 120; ++tick) {
        // New values, and steps of less than a pixel that must not add up unseen.
        for (auto& v : loads) {
            const double r = unit(rng);
            if (r < 0.3)
                v = unit(rng);
            else if (r < 0.8)
                v = std::clamp(v + (unit(rng) - 0.3) * 0.008, 0.0, 1.0);
        }
        bars->setValues(loads);
        total->setValue(loads[0]);
        vr.settle();
        // Sometimes the next values come before the last ones have settled.
        const int frameCount = int(unit(rng) * 12);
        for (int i = 0; i < frameCount; ++i) {
            vr.exec.advance(std::chrono::milliseconds(10 + int(unit(rng) * 30)));
            vr.settle();
        }
        const QImage shown =
            window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown, fresh) << "tick " << tick;
    }
}

TEST(PopoverBars, UsageBarMovesToANewValueAndEndsThere) {
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    UsageBar bar(frames, 0.2, Qt::green);
    bar.resize(200, 6);
    bar.show();
    vr.settle();
    EXPECT_DOUBLE_EQ(bar.displayedFillWidth(), 40);
    bar.setValue(0.8);
    // The fill slides from the old length; the value is the new one at once.
    EXPECT_DOUBLE_EQ(bar.value(), 0.8);
    vr.exec.advance(FrameClock::kFrameInterval);
    vr.settle();
    EXPECT_GT(bar.displayedFillWidth(), 40);
    EXPECT_LT(bar.displayedFillWidth(), 160);
    vr.exec.advance(std::chrono::milliseconds(UsageBar::kAnimationMs));
    vr.settle();
    // It ends within a pixel of the target: a last step of less than a pixel is not drawn.
    EXPECT_NEAR(bar.displayedFillWidth(), 160, 1);
    // Hidden, a new value is taken without sliding.
    bar.hide();
    bar.setValue(0.5);
    EXPECT_DOUBLE_EQ(bar.displayedFillWidth(), 100);
}

}  // namespace
}  // namespace vtl

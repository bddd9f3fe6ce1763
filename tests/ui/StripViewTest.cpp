// The strip rendered offscreen: its width rule, the order of its tiles and what a new reading
// repaints.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>

#include "Controllers/StatusItemSizer.h"
#include "UiTestSupport.h"
#include "Views/MenuBarStripView.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"
#include "platform/qt/StatusItem.h"

namespace vtl {
namespace {

using Strip = MenuBarStripView;

QImage render(Strip& view) {
    view.resize(view.sizeHint());
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    view.render(&img);
    return img;
}

// The x ranges that hold any ink.
std::vector<std::pair<int, int>> inkRuns(const QImage& img) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = 0; x <= img.width(); ++x) {
        bool ink = false;
        for (int y = 0; x < img.width() && y < img.height() && !ink; ++y) ink = qAlpha(img.pixel(x, y)) > 40;
        if (ink && start < 0) start = x;
        if (!ink && start >= 0) {
            runs.emplace_back(start, x - 1);
            start = -1;
        }
    }
    return runs;
}

Strip::Inputs symbolsOnly(std::vector<std::string> order) {
    Strip::Inputs in;
    auto& p = in.preferences;
    p.showCPU = p.showGPU = p.showThermal = p.showMemory = p.showDiskIO = p.showFan = true;
    p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveTemp = p.menuBarLiveMemory = p.menuBarLiveDisk =
        p.menuBarLiveFan = false;
    p.menuBarOrder = std::move(order);
    in.gpuAvailable = true;
    return in;
}

TEST(StripView, WidthIsPaddingTilesAndSpacing) {
    vtl::testing::qtApp();
    const QFontMetricsF fm(Strip::stripFont());
    const qreal pct = fm.horizontalAdvance(QStringLiteral("100%"));

    Strip::Inputs in = symbolsOnly({});
    EXPECT_DOUBLE_EQ(Strip::contentWidth(in), 12);  // padding only
    EXPECT_EQ(StatusItemSizer::itemWidth(Strip::contentWidth(in)), 24);

    in = symbolsOnly({"cpu", "memory"});
    EXPECT_DOUBLE_EQ(Strip::contentWidth(in), 12 + 14 + 6 + 14);
    in.preferences.menuBarLiveCPU = true;
    // A short label takes the placeholder's width; the strip does not shrink under "9%".
    in.cpuUsage = 0.09;
    const qreal withShort = Strip::contentWidth(in);
    EXPECT_DOUBLE_EQ(withShort, 12 + 14 + 3 + pct + 6 + 14);
    in.cpuUsage = 1.0;
    EXPECT_DOUBLE_EQ(Strip::contentWidth(in), withShort);
    // A label wider than its placeholder widens the tile.
    in.cpuUsage = 12.5;
    EXPECT_GT(Strip::contentWidth(in), withShort);

    // Compact mode uses the one tile (spacing 4 does not matter for one tile).
    in.preferences.menuBarCompact = true;
    in.criticalMetric = "memory";
    EXPECT_DOUBLE_EQ(Strip::contentWidth(in), 12 + 14);

    // An unknown symbol takes no room.
    in = symbolsOnly({"cpu"});
    in.preferences.iconCPU = "no.such.symbol";
    EXPECT_DOUBLE_EQ(Strip::contentWidth(in), 12);
}

TEST(StripView, ItemWidthRule) {
    struct Case {
        double content;
        double item;
    };
    for (const Case c : {Case{17.2, 24}, Case{80.3, 81}, Case{24.0, 24}, Case{0, 24}, Case{100.0, 100}})
        EXPECT_EQ(StatusItemSizer::itemWidth(c.content), c.item) << c.content;
}

TEST(StripView, RendersOneGlyphPerTileInOrder) {
    vtl::testing::qtApp();
    Strip view;
    auto in = symbolsOnly({"fan", "cpu", "thermal"});
    view.setInputs(in);
    const QImage img = render(view);
    EXPECT_EQ(view.sizeHint().width(), int(std::ceil(12 + 3 * 14 + 2 * 6)));
    const auto runs = inkRuns(img);
    ASSERT_EQ(runs.size(), 3u) << "one run of ink per symbol";
    // Each glyph sits inside its own 14-px box, in the order given.
    const qreal boxes[] = {6, 6 + 14 + 6, 6 + 2 * (14 + 6)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(runs[i].first, boxes[i] - 1) << i;
        EXPECT_LE(runs[i].second, boxes[i] + 14) << i;
    }
    // And each box holds the symbol of its tile.
    const char* symbols[] = {"fan", "cpu", "thermometer.medium"};
    for (int i = 0; i < 3; ++i) {
        QImage glyph(14, 14, QImage::Format_ARGB32_Premultiplied);
        glyph.fill(Qt::transparent);
        QPainter p(&glyph);
        SymbolImage::draw(p, QRectF(0, 0, 14, 14), symbols[i], VTLTheme::primaryText());
        p.end();
        EXPECT_EQ(img.copy(int(boxes[i]), 5, 14, 14), glyph) << symbols[i];
    }
    // Hiding the middle tile closes the gap instead of leaving a hole.
    in.preferences.showCPU = false;
    view.setInputs(in);
    EXPECT_EQ(inkRuns(render(view)).size(), 2u);
    EXPECT_EQ(view.sizeHint().width(), 12 + 2 * 14 + 6);
}

TEST(StripView, LiveLabelsAreDrawnAfterTheirSymbol) {
    vtl::testing::qtApp();
    Strip view;
    auto in = symbolsOnly({"cpu"});
    in.preferences.menuBarLiveCPU = true;
    in.cpuUsage = 0.5;
    view.setInputs(in);
    const auto runs = inkRuns(render(view));
    ASSERT_GE(runs.size(), 2u);
    EXPECT_LE(runs.front().second, 6 + 14);
    EXPECT_GE(runs[1].first, 6 + 14 + 3 - 1);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("CPU 50 percent, Thermal Nominal"));
}

// Where each live label sits: 6 px of padding, then per tile its 14-px symbol, 3 px and the
// label as wide as the wider of its text and its placeholder, tiles 6 px apart.
std::vector<QRectF> labelSlots(const Strip::Inputs& in) {
    const QFontMetricsF fm(Strip::stripFont());
    auto width = [&fm](std::string_view s) {
        return fm.horizontalAdvance(QString::fromUtf8(s.data(), qsizetype(s.size())));
    };
    std::vector<QRectF> labels;
    qreal x = 6;
    for (const auto& t : Strip::tiles(in)) {
        x += 14 + 3;
        const qreal w = std::max(width(Strip::placeholder(t.kind)), width(*t.label));
        labels.emplace_back(x, 0, w, Strip::kHeight);
        x += w + 6;
    }
    return labels;
}

// A reading that changes live labels in place repaints only their slots, and the screen then
// shows what a fresh drawing of the strip shows; a change that moves tiles repaints the strip.
TEST(StripView, ALabelThatChangesInPlaceRepaintsOnlyItsSlot) {
    vtl::testing::qtApp();
    Strip::Inputs in = symbolsOnly({"cpu", "thermal", "memory", "fan"});
    auto& p = in.preferences;
    p.menuBarLiveCPU = p.menuBarLiveTemp = p.menuBarLiveMemory = p.menuBarLiveFan = true;
    in.cpuUsage = 0.09;
    in.memory = Strip::Inputs::Memory{30, 100};
    in.fanMaxRPM = 1200;
    in.cpuMaxC = 45;

    StatusItem item;
    auto* view = new Strip;
    view->setInputs(in);
    item.setContentView(view);
    const int width = int(std::ceil(Strip::contentWidth(in)));
    view->setFixedSize(width + 40, Strip::kHeight);  // room for a wider tile without a resize
    item.setLength(width + 40);
    item.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&item));
    QCoreApplication::processEvents();

    testing::PaintedRegion recorder(*view);

    struct Case {
        const char* what;
        std::function<void(Strip::Inputs&)> change;
        std::vector<int> labels;  // the labels that repaint alone; none: the whole strip
    };
    const Case cases[] = {
        {"CPU 9% to 50%", [](Strip::Inputs& i) { i.cpuUsage = 0.5; }, {0}},
        {"the CPU temperature", [](Strip::Inputs& i) { i.cpuMaxC = 52.4; }, {1}},
        {"memory and fan in one reading",
         [](Strip::Inputs& i) {
             i.memory = Strip::Inputs::Memory{75, 100};
             i.fanMaxRPM = 2400;
         },
         {2, 3}},
        {"a reading that only the spoken summary holds", [](Strip::Inputs& i) { i.cpuUsage = 0.501; }, {}},
        {"CPU back to 7%: the wider old text is wiped", [](Strip::Inputs& i) { i.cpuUsage = 0.07; }, {0}},
        {"a fan speed wider than its placeholder", [](Strip::Inputs& i) { i.fanMaxRPM = 123456; }, {-1}},
        {"compact mode", [](Strip::Inputs& i) { i.preferences.menuBarCompact = true; }, {-1}},
    };
    for (const Case& c : cases) {
        const auto before = labelSlots(in);
        c.change(in);
        recorder.clear();
        view->setInputs(in);
        QCoreApplication::processEvents();
        const QRegion& painted = recorder.region();
        if (c.labels.empty()) {
            EXPECT_TRUE(painted.isEmpty()) << c.what;
        } else if (c.labels.front() < 0) {
            EXPECT_EQ(painted.boundingRect(), view->rect()) << c.what;
        } else {
            QRegion allowed;
            for (int i : c.labels) {
                ASSERT_LT(std::size_t(i), before.size());
                EXPECT_EQ(labelSlots(in)[i], before[i]) << c.what << ": the tile stays in place";
                const QRect slot = before[i].adjusted(-3, 0, 3, 0).toAlignedRect();
                EXPECT_TRUE(painted.intersects(slot)) << c.what << ": label " << i;
                allowed += slot;
            }
            EXPECT_TRUE((painted - allowed).isEmpty())
                << c.what << ": painted " << painted.boundingRect().x() << "+" << painted.boundingRect().width();
        }
        const QImage shown = item.screen()->grabWindow(item.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = item.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, fresh) << c.what;
    }
}

}  // namespace
}  // namespace vtl

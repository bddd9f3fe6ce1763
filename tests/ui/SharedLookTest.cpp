// Cards and hero numbers: what differs between their variants, and what must not.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <vector>

#include "Services/Localization/L10nCatalogue.h"
#include "UiTestSupport.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLHeroNumber.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

QImage render(QWidget& w) {
    w.resize(w.sizeHint());
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img);
    return img;
}

TEST(SharedLook, ThemeColours) {
    struct Case {
        QColor actual;
        double r, g, b, a;
    };
    const Case cases[] = {
        {VTLTheme::accent(), 0.10, 0.91, 0.81, 1},         {VTLTheme::cardBorder(), 1, 1, 1, 0.08},
        {VTLTheme::Metric::cpu(), 0.40, 0.65, 1.00, 1},    {VTLTheme::Metric::pCore(), 0.45, 0.50, 1.00, 1},
        {VTLTheme::Metric::eCore(), 0.20, 0.85, 0.78, 1},  {VTLTheme::Metric::gpu(), 0.78, 0.45, 1.00, 1},
        {VTLTheme::Metric::memory(), 1.00, 0.62, 0.30, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.actual.redF(), c.r, 1e-3);
        EXPECT_NEAR(c.actual.greenF(), c.g, 1e-3);
        EXPECT_NEAR(c.actual.blueF(), c.b, 1e-3);
        EXPECT_NEAR(c.actual.alphaF(), c.a, 1e-3);
    }
}

TEST(SharedLook, EmphasizedAndPlainCardsHaveTheSameSizeAndKeepTheBorderInside) {
    vtl::testing::qtApp();
    VTLCardStyle plain(new QLabel(QStringLiteral("Content")), false);
    VTLCardStyle emphasized(new QLabel(QStringLiteral("Content")), true);
    EXPECT_EQ(plain.sizeHint(), emphasized.sizeHint());
    EXPECT_EQ(plain.sizeHint().width(), plain.content()->sizeHint().width() + 2 * VTLCardStyle::kPadding);

    const QRectF bounds(0, 0, 200, 100);
    for (bool e : {false, true}) {
        const qreal half = VTLCardStyle::borderWidth(e) / 2;
        const QRectF outer = VTLCardStyle::borderPath(bounds, e).boundingRect().adjusted(-half, -half, half, half);
        EXPECT_TRUE(bounds.contains(outer)) << e;
        EXPECT_NEAR(outer.width(), bounds.width(), 1e-9) << e;
    }
    EXPECT_EQ(VTLCardStyle::borderWidth(false), 0.5);
    EXPECT_EQ(VTLCardStyle::borderWidth(true), 1.0);
    EXPECT_EQ(VTLCardStyle::borderColor(false), VTLTheme::cardBorder());
    QColor accent = VTLTheme::accent();
    accent.setAlphaF(0.35f);
    EXPECT_EQ(VTLCardStyle::borderColor(true), accent);

    // Only the border differs: the images differ, but not outside the outermost pixel ring.
    const QImage a = render(plain), b = render(emphasized);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.copy(a.rect().adjusted(2, 2, -2, -2)).pixel(a.width() / 2 - 2, 1),
              b.copy(b.rect().adjusted(2, 2, -2, -2)).pixel(b.width() / 2 - 2, 1));
}

TEST(SharedLook, HeroNumbersOfDifferentTintsDifferOnlyInColour) {
    vtl::testing::qtApp();
    VTLHeroNumber cpu(QStringLiteral("42%"), VTLTheme::Metric::cpu());
    VTLHeroNumber mem(QStringLiteral("42%"), VTLTheme::Metric::memory());
    EXPECT_EQ(cpu.sizeHint(), mem.sizeHint());
    EXPECT_EQ(cpu.font().pixelSize(), 38);
    const QImage a = render(cpu), b = render(mem);
    ASSERT_EQ(a.size(), b.size());
    // The same pixels carry ink in both; their colours differ.
    int inked = 0, sameShape = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool ia = qAlpha(a.pixel(x, y)) > 0, ib = qAlpha(b.pixel(x, y)) > 0;
            inked += ia;
            sameShape += ia == ib;
        }
    EXPECT_GT(inked, 50);
    EXPECT_EQ(sameShape, a.width() * a.height());
    EXPECT_NE(a, b);
}

TEST(SharedLook, TextStylesUseTheTabularFont) {
    vtl::testing::qtApp();
    for (auto s : {VTLTheme::TextStyle::caption2, VTLTheme::TextStyle::caption, VTLTheme::TextStyle::subheadline,
                   VTLTheme::TextStyle::callout, VTLTheme::TextStyle::headline, VTLTheme::TextStyle::title3}) {
        const QFont f = VTLTheme::font(s);
        EXPECT_EQ(f.family(), QStringLiteral("DejaVu Sans"));
        const QFontMetricsF fm(f);
        EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("1111")), fm.horizontalAdvance(QStringLiteral("8888")));
    }
    EXPECT_LT(VTLTheme::pixelSize(VTLTheme::TextStyle::caption), VTLTheme::pixelSize(VTLTheme::TextStyle::title3));
    EXPECT_EQ(VTLTheme::font(VTLTheme::TextStyle::headline).weight(), QFont::Bold);
}

// Section headers are capitals at 10 px: the marks above Ä, Ö, Ü (and Cyrillic Й, Ё) must
// stand apart from their letters, with a clear row between, or they melt into the top of the
// letter and "KÜHLUNG" reads "KUHLUNG".
TEST(SharedLook, HeaderCapitalsKeepTheirMarksApart) {
    testing::qtApp();
    const QFont font = VTLTheme::headerFont();
    // Ink per row of one glyph, white on black.
    auto rows = [&font](QChar c) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(6, QFontMetrics(font).ascent() + 4, QString(c));
        p.end();
        std::vector<int> ink(std::size_t(image.height()));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ink[std::size_t(y)] += qGray(image.pixel(x, y));
        return ink;
    };
    const std::pair<QChar, QChar> pairs[] = {{u'A', u'\u00C4'}, {u'O', u'\u00D6'}, {u'U', u'\u00DC'},
                                             {u'\u0418', u'\u0419'}, {u'\u0415', u'\u0401'}};
    for (const auto& [base, marked] : pairs) {
        SCOPED_TRACE(QString(marked).toStdString());
        const auto plain = rows(base);
        const auto withMark = rows(marked);
        std::size_t top = 0;
        while (top < plain.size() && plain[top] == 0) ++top;
        ASSERT_GT(top, 1u);
        // The mark: the strongest row above the letter; then, before the letter starts, a row
        // with next to no ink.
        const auto mark = std::max_element(withMark.begin(), withMark.begin() + std::ptrdiff_t(top));
        EXPECT_GT(*mark, 0) << "no mark drawn";
        bool gap = false;
        for (auto it = mark + 1; it < withMark.begin() + std::ptrdiff_t(top); ++it) gap = gap || *it * 10 < *mark;
        EXPECT_TRUE(gap) << "the mark runs into the letter";
    }
}

// Every text of every language, in capitals in the header font: each character has a glyph
// (Japanese, Chinese and Korean from the CJK font, Cyrillic and Greek from the sans font).
TEST(SharedLook, HeadersOfEveryLanguageHaveAGlyphForEveryCharacter) {
    testing::qtApp();
    using namespace L10n;
    const LanguageCatalogue* catalogues[] = {&catalogueDe(), &catalogueEn(), &catalogueFr(), &catalogueEs(),
                                             &catalogueIt(), &cataloguePt(), &catalogueNl(), &cataloguePl(),
                                             &catalogueJa(), &catalogueZh(), &catalogueTr(), &catalogueRu(),
                                             &catalogueKo()};
    const QFont font = VTLTheme::headerFont();
    for (const LanguageCatalogue* catalogue : catalogues) {
        QString all;
        for (auto table : {catalogue->base, catalogue->additions})
            for (const CatalogueEntry& e : table) all += QString::fromUtf8(e.text.data(), qsizetype(e.text.size())).toUpper();
        QTextLayout layout(all, font);
        layout.beginLayout();
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        int missing = 0;
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes()) missing += glyph == 0;
        EXPECT_EQ(missing, 0) << catalogue->code;
    }
}

}  // namespace
}  // namespace vtl

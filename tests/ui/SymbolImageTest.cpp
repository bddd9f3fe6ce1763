// Symbol names to icon-font glyphs.
#include <gtest/gtest.h>

#include <QPainter>
#include <QRawFont>

#include "Models/TileIconOptions.h"
#include "UiTestSupport.h"
#include "Views/SymbolImage.h"

namespace vtl {
namespace {

// True as soon as any pixel has nonzero alpha; an untouched transparent image gives false.
bool hasInk(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) return true;
    return false;
}

// Paints the symbol in white on a transparent square and fails the current test if draw reports it
// could not draw the name.
QImage drawn(std::string_view name, int size = 24) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EXPECT_TRUE(SymbolImage::draw(p, QRectF(0, 0, size, size), name, Qt::white)) << name;
    return img;
}

TEST(SymbolImage, EverySymbolOfTheTableDraws) {
    testing::qtApp();  // fonts need a GUI application
    // The font is loaded straight from its path so the check does not depend on which fonts are
    // installed.
    QRawFont font(QString::fromLatin1(SymbolImage::kFontPath), 16);
    ASSERT_TRUE(font.isValid()) << "icon font missing: " << SymbolImage::kFontPath;
    for (std::size_t i = 0; i < SymbolImage::tableSize(); ++i) {
        const auto name = SymbolImage::nameAt(i);
        ASSERT_TRUE(SymbolImage::isKnown(name)) << name;
        // Entries without a glyph are drawn by code instead; both kinds must still leave ink.
        if (const auto g = SymbolImage::glyph(name)) {
            EXPECT_TRUE(font.supportsCharacter(QChar(*g))) << name;
        }
        EXPECT_TRUE(hasInk(drawn(name))) << name;
    }
}

TEST(SymbolImage, SymbolsTheFontCannotShowAreDrawn) {
    testing::qtApp();
    // The font's only fan is crossed out (its "toys" glyph is a toy car), and its "memory" is a
    // processor: these are drawn, and stay inside the box a glyph would fill.
    for (const char* name : {"fan", "fan.badge.automatic", "memorychip", "memorychip.fill"}) {
        EXPECT_FALSE(SymbolImage::glyph(name)) << name;
        QImage img = drawn(name, 28);
        EXPECT_TRUE(hasInk(img)) << name;
        // Walks all four borders of the square image; every border pixel must stay fully
        // transparent.
        for (int i = 0; i < img.width(); ++i) {
            for (QPoint edge : {QPoint(i, 0), QPoint(0, i), QPoint(i, img.height() - 1), QPoint(img.width() - 1, i)})
                EXPECT_EQ(qAlpha(img.pixel(edge)), 0) << name << " reaches the edge at " << edge.x() << "," << edge.y();
        }
    }
    // The automatic badge must change the drawing, not only the name.
    EXPECT_NE(drawn("fan"), drawn("fan.badge.automatic"));
}

// Only the name table is checked here, so no GUI application is needed.
TEST(SymbolImage, TheNamesThePreferencesOfferAreAllMapped) {
    // Every symbol a tile's icon setting may hold.
    for (std::string_view name : TileIconOptions::allSymbols()) EXPECT_TRUE(SymbolImage::isKnown(name)) << name;
    // The section symbols.
    for (const char* name : {"square.grid.2x2", "cube.transparent", "memorychip", "network", "battery.75",
                             "list.bullet.rectangle", "info.circle", "gearshape"})
        EXPECT_TRUE(SymbolImage::isKnown(name)) << name;
}

TEST(SymbolImage, UnknownNamesDrawNothing) {
    vtl::testing::qtApp();
    // Path-like strings and the capitalised "CPU" are not known names either; each draws nothing
    // and gives a null icon.
    for (const char* name : {"", "no.such.symbol", "../../etc/passwd", "/usr/share/fonts/x.ttf", "CPU"}) {
        EXPECT_FALSE(SymbolImage::isKnown(name)) << name;
        QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        EXPECT_FALSE(SymbolImage::draw(p, QRectF(0, 0, 24, 24), name, Qt::white)) << name;
        p.end();
        EXPECT_FALSE(hasInk(img)) << name;
        EXPECT_TRUE(SymbolImage::icon(name, 16, Qt::white).isNull()) << name;
    }
    // The same setup with a known name does draw, so the empty results above come from the names.
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EXPECT_TRUE(SymbolImage::draw(p, QRectF(0, 0, 24, 24), "cpu", Qt::white));
    p.end();
    EXPECT_TRUE(hasInk(img));
}

}  // namespace
}  // namespace vtl

#pragma once
#include <QColor>
#include <QFont>

class QApplication;

namespace vtl {

// The shared look of every page: colours, text styles and the dark palette. Colours are
// built once on first use and shared; all are sRGB.
class VTLTheme {
  public:
    VTLTheme() = delete;

    static const QColor& accent();
    static const QColor& cardBorder();  // white at 0.08

    struct Metric {
        Metric() = delete;
        static const QColor& cpu();
        static const QColor& pCore();
        static const QColor& eCore();
        static const QColor& gpu();
        static const QColor& memory();
    };

    // Text foregrounds of the dark look, and the system tints the pages use.
    static const QColor& primaryText();
    static const QColor& secondaryText();
    static const QColor& tertiaryText();
    static const QColor& windowBackground();
    static const QColor& cardFill();  // the thin material over the window background
    static const QColor& green();
    static const QColor& yellow();
    static const QColor& orange();
    static const QColor& red();
    static const QColor& cyan();
    static const QColor& separator();  // hairlines between and around blocks

    enum class TextStyle { caption2, caption, footnote, subheadline, callout, body, headline, title3, title2, title };

    // Sizes are in logical pixels (one point of the original look is one logical pixel).
    static qreal pixelSize(TextStyle style);
    static QFont::Weight defaultWeight(TextStyle style);
    // DejaVu Sans throughout: its digits are tabular, so live numbers do not jitter.
    static QFont font(TextStyle style);
    static QFont font(TextStyle style, QFont::Weight weight);
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // The capitals of section headers (caption, semibold). At this size the outline is fitted
    // to the pixel grid in both directions, so that the marks above capitals (Ä, Ö, Ü, Й, Ё)
    // keep a clear row between them and the letter instead of a grey smear.
    static QFont headerFont();
    static const char* fontFamily() { return "DejaVu Sans"; }
    // The rows by which the marks over capitals (Ü, É, Ż, İ) rise above the font's ascent, the
    // top of its line: one or two at small sizes, which a label clips unless its contents
    // start that much lower.
    static int accentRoom(const QFont& font);

    // Dark palette, default font and tooltips for the whole application.
    static void install(QApplication& app);
};

}  // namespace vtl

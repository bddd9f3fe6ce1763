/*
 * Defines the theme's colours, fonts and application-wide setup. Each colour accessor builds its
 * QColor from sRGB fractions in a function-local static on its first call and returns a reference
 * to it, so every caller shares one object. Text styles map to pixel sizes and weights, and every
 * font passes through font(qreal, weight) in a single family. install() sets the dark palette and
 * the body font on the application, adds one wheel filter and calls installAccessibleViews.
 */
#include "Views/VTLTheme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPalette>

#include <algorithm>

#include "Views/AccessibleViews.h"
#include "Views/WheelToPage.h"

namespace vtl {
namespace {
QColor rgb(double r, double g, double b, double a = 1.0) {
    // Alpha defaults to opaque.
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
}  // namespace

const QColor& VTLTheme::accent() {
    // A function-local static is initialised once, on first call, even when several threads call
    // at the same moment.
    static const QColor c = rgb(0.10, 0.91, 0.81);
    return c;
}
const QColor& VTLTheme::cardBorder() {
    static const QColor c = rgb(1, 1, 1, 0.08);
    return c;
}
const QColor& VTLTheme::Metric::cpu() {
    static const QColor c = rgb(0.40, 0.65, 1.00);
    return c;
}
const QColor& VTLTheme::Metric::pCore() {
    static const QColor c = rgb(0.45, 0.50, 1.00);
    return c;
}
const QColor& VTLTheme::Metric::eCore() {
    static const QColor c = rgb(0.20, 0.85, 0.78);
    return c;
}
const QColor& VTLTheme::Metric::gpu() {
    static const QColor c = rgb(0.78, 0.45, 1.00);
    return c;
}
const QColor& VTLTheme::Metric::memory() {
    static const QColor c = rgb(1.00, 0.62, 0.30);
    return c;
}

const QColor& VTLTheme::primaryText() {
    static const QColor c = rgb(1, 1, 1, 0.85);
    return c;
}
const QColor& VTLTheme::secondaryText() {
    static const QColor c = rgb(1, 1, 1, 0.55);
    return c;
}
const QColor& VTLTheme::tertiaryText() {
    static const QColor c = rgb(1, 1, 1, 0.25);
    return c;
}
const QColor& VTLTheme::windowBackground() {
    static const QColor c = rgb(0.118, 0.118, 0.125);
    return c;
}
const QColor& VTLTheme::cardFill() {
    static const QColor c = rgb(1, 1, 1, 0.05);
    return c;
}
const QColor& VTLTheme::green() {
    static const QColor c = rgb(0.19, 0.82, 0.35);
    return c;
}
const QColor& VTLTheme::yellow() {
    static const QColor c = rgb(1.00, 0.84, 0.04);
    return c;
}
const QColor& VTLTheme::orange() {
    static const QColor c = rgb(1.00, 0.62, 0.04);
    return c;
}
const QColor& VTLTheme::red() {
    static const QColor c = rgb(1.00, 0.27, 0.23);
    return c;
}
const QColor& VTLTheme::cyan() {
    static const QColor c = rgb(0.39, 0.82, 1.00);
    return c;
}
const QColor& VTLTheme::separator() {
    static const QColor c = rgb(1, 1, 1, 0.16);
    return c;
}

qreal VTLTheme::pixelSize(TextStyle style) {
    switch (style) {
        // caption2, caption and footnote share 10 px; body and headline share 13 px and differ
        // only in weight.
        case TextStyle::caption2: return 10;
        case TextStyle::caption: return 10;
        case TextStyle::footnote: return 10;
        case TextStyle::subheadline: return 11;
        case TextStyle::callout: return 12;
        case TextStyle::body: return 13;
        case TextStyle::headline: return 13;
        case TextStyle::title3: return 15;
        case TextStyle::title2: return 17;
        case TextStyle::title: return 22;
    }
    // Reached only for a value outside the enumeration.
    return 13;
}

QFont::Weight VTLTheme::defaultWeight(TextStyle style) {
    // headline is the only style whose default weight is bold.
    return style == TextStyle::headline ? QFont::Bold : QFont::Normal;
}

QFont VTLTheme::font(TextStyle style) { return font(pixelSize(style), defaultWeight(style)); }
QFont VTLTheme::font(TextStyle style, QFont::Weight weight) { return font(pixelSize(style), weight); }

QFont VTLTheme::font(qreal pixelSize, QFont::Weight weight) {
    QFont f(QString::fromLatin1(fontFamily()));
    // The size is rounded to whole pixels and kept at 1 or more: 0.4 rounds to 0 and becomes 1.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

int VTLTheme::accentRoom(const QFont& font) {
    // The tallest marked capitals of the interface's languages; asked once per font.
    static QHash<QString, int> rooms;
    const QString key = font.key();
    // The measurement runs once per font key; later calls return the stored rows.
    if (auto it = rooms.constFind(key); it != rooms.constEnd()) return *it;
    const QFontMetrics fm(font);
    const QRect ink = fm.tightBoundingRect(QString::fromUtf8("ÄÖÜÉÈÊÀÂÁÍÎÓÔÚÇÑÃÕŁŚŹŻĆŃİĞŞ"));
    // ink.top() is negative above the baseline. With ascent 10 and ink top −12 the room is 2;
    // marks that stay within the ascent give 0.
    return rooms[key] = std::max(0, -(fm.ascent() + ink.top()));
}

QFont VTLTheme::headerFont() {
    QFont f = font(TextStyle::caption, QFont::DemiBold);
    // headerFont is caption at semibold, with full hinting added.
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

void VTLTheme::install(QApplication& app) {
    QPalette p;
    // The same value as primaryText.
    const QColor text = rgb(1, 1, 1, 0.85);
    p.setColor(QPalette::Window, windowBackground());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, rgb(0.09, 0.09, 0.10));
    p.setColor(QPalette::AlternateBase, rgb(0.15, 0.15, 0.16));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, rgb(0.20, 0.20, 0.21));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, rgb(0.2, 0.2, 0.21));
    p.setColor(QPalette::ToolTipText, text);
    // Selection uses the accent, darkened.
    p.setColor(QPalette::Highlight, accent().darker(140));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, secondaryText());
    // Disabled text, window text and button text use tertiaryText.
    p.setColor(QPalette::Disabled, QPalette::Text, tertiaryText());
    p.setColor(QPalette::Disabled, QPalette::WindowText, tertiaryText());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, tertiaryText());
    app.setPalette(p);
    app.setFont(font(TextStyle::body));
    // One filter for every page and window: a wheel turn scrolls, never sets a value.
    if (!app.findChild<WheelToPage*>(QString(), Qt::FindDirectChildrenOnly))
        app.installEventFilter(new WheelToPage(&app));
    installAccessibleViews();
}

}  // namespace vtl

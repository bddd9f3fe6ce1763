/*
 * Turns a raw byte name into display text. A name of printable ASCII only is returned as it is.
 * Any other name is decoded as UTF-8 and walked code point by code point: control, format,
 * line-separator and paragraph-separator characters are replaced by backslash escapes, and
 * everything else is copied unchanged.
 */
#include "Views/VisibleName.h"

#include <QStringDecoder>

#include <algorithm>

namespace vtl {

namespace {

bool hides(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: return false;
    }
}

void appendEscape(QString& out, char32_t c) {
    switch (c) {
        case U'\n': out += QLatin1String("\\n"); return;
        case U'\t': out += QLatin1String("\\t"); return;
        case U'\r': out += QLatin1String("\\r"); return;
        default: break;
    }
    const bool wide = c > 0xFFFF;
    out += QLatin1String(wide ? "\\U" : "\\u");
    out += QString::number(uint(c), 16).toUpper().rightJustified(wide ? 8 : 4, QLatin1Char('0'));
}

}  // namespace

QString visibleName(std::string_view name) {
    // Most names are printable ASCII and need no look at the character tables.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    // A leading U+FEFF is part of the name, not a byte-order mark to drop unseen.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(QByteArrayView(name.data(), qsizetype(name.size())));
    QString out;
    // The extra 8 leave room for an escape or two without reallocating.
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair is joined so that the category is the full code point's; a lone
        // surrogate is checked by itself.
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        if (hides(c)) {
            appendEscape(out, c);
        } else {
            out += text[i];
            if (pair) out += text[i + 1];
        }
        // Skips the low half already handled.
        if (pair) ++i;
    }
    return out;
}

}  // namespace vtl

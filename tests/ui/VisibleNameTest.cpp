// Names processes give themselves, as the views show them: what would break the line, turn the
// text's direction or hide itself is written out as an escape; everything else stays.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "Views/VisibleName.h"

namespace vtl {
namespace {

TEST(VisibleName, HiddenAndDirectionCharactersAreEscaped) {
    struct Case {
        const char* name;
        const char* shown;
    } const cases[] = {
        {"firefox", "firefox"},
        {"", ""},
        {"two\nlines", "two\\nlines"},
        {"tab\there\rCR", "tab\\there\\rCR"},
        {"esc\x1B[31mred\x7F", "esc\\u001B[31mred\\u007F"},
        {"next\u0085line", "next\\u0085line"},  // C1 control
        // "evil" would read "live" from the override on.
        {"ev\u202Eli", "ev\\u202Eli"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd", "\\u202Aa\\u202Bb\\u202Cc\\u202Dd"},
        {"\u2066iso\u2067late\u2068d\u2069", "\\u2066iso\\u2067late\\u2068d\\u2069"},
        {"\u200Emarks\u200F\u061C", "\\u200Emarks\\u200F\\u061C"},
        // Invisible ones make two names look alike.
        {"ev\u200Bil", "ev\\u200Bil"},
        {"zw\u200Cn\u200Dj\u2060w\uFEFF", "zw\\u200Cn\\u200Dj\\u2060w\\uFEFF"},
        {"soft\u00ADhyphen", "soft\\u00ADhyphen"},
        {"\uFEFFfirefox", "\\uFEFFfirefox"},  // not a byte-order mark to drop
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"tag\U000E0001\U000E0041", "tag\\U000E0001\\U000E0041"},
        // Bytes that are no UTF-8 are the replacement character.
        {"bad\xFF\xFEname", "bad\uFFFD\uFFFDname"},
        // Letters of any script, marks and pictures are the name itself.
        {"\u00C9crivain", "\u00C9crivain"},
        {"\u05E2\u05D1\u05E8\u05D9\u05EA", "\u05E2\u05D1\u05E8\u05D9\u05EA"},
        {"cafe\u0301 \U0001F600", "cafe\u0301 \U0001F600"},
        {"C:\\path\\u202E", "C:\\path\\u202E"},  // a backslash stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(visibleName(c.name), QString::fromUtf8(c.shown)) << c.name;
}

// Over every code point: nothing shown is a control, a format character or a line or paragraph
// separator, and each character that is none of them is shown as it is.
TEST(VisibleName, NoCodePointStaysHidden) {
    auto hides = [](char32_t c) {
        const auto k = QChar::category(c);
        return k == QChar::Other_Control || k == QChar::Other_Format || k == QChar::Separator_Line ||
               k == QChar::Separator_Paragraph;
    };
    int escaped = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 form
        const QString original = QStringView(QChar::fromUcs4(c)).toString();
        const QByteArray bytes = original.toUtf8();
        const QString shown = visibleName(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!hides(c)) {
            ASSERT_EQ(shown, original) << std::hex << unsigned(c);
            continue;
        }
        ++escaped;
        ASSERT_TRUE(shown.startsWith(QLatin1Char('\\'))) << std::hex << unsigned(c);
        for (QChar q : shown) ASSERT_FALSE(hides(q.unicode())) << std::hex << unsigned(c);
    }
    EXPECT_GT(escaped, 200);  // controls, bidirectional marks, tags and the rest
}

}  // namespace
}  // namespace vtl

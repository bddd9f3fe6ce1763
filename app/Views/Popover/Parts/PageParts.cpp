/*
 * Small helpers that pages use to build and update their labels, rows, notes, waiting indicators
 * and section headers. Widgets are made without a parent, and the layout they are added to takes
 * them. Each setter reads what the widget shows now and writes only when it differs, so a page can
 * call the setters on every refresh. For symbols, the last drawn name and colour are kept as a
 * widget property, so a pixmap is made only when one of them changes.
 */
#include "Views/Popover/Parts/PageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Services/Localization/Localization.h"
#include "Views/ActivitySpinner.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl::page {

using Style = VTLTheme::TextStyle;

QLabel* makeLabel(const QFont& font, const QColor& color, const char* objectName) {
    auto* label = new QLabel;
    label->setFont(font);
    // The first line's accents are drawn, not clipped at the label's top edge.
    label->setContentsMargins(0, VTLTheme::accentRoom(font), 0, 0);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    if (objectName) label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

void setColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    if (pal.color(QPalette::WindowText) == color) return;
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

void setText(QLabel* label, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (label->text() != t) label->setText(t);
}

void setEmphasisedText(QLabel* label, const std::string& text) {
    // Odd-numbered pieces lie between a pair of "**". For example, "a **b** c" splits into "a ",
    // "b", " c", and only "b" is made bold.
    const QStringList parts = QString::fromStdString(text).split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each piece is escaped before any tag is added, so the text's own angle brackets show as
        // text. Newlines become <br> because rich text does not break on them.
        const QString part = parts[i].toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (i % 2 == 0)
            html += part;
        else if (i + 1 < parts.size())
            html += QStringLiteral("<b>") + part + QStringLiteral("</b>");
        else
            html += QStringLiteral("**") + part;  // opened, never closed
    }
    label->setTextFormat(Qt::RichText);
    if (label->text() != html) label->setText(html);
}

// Only the one-minute title goes through Localization. The other ranges return fixed English text.
std::string localized(L10n::Key key) { return Localization::shared().string(key); }

std::string historyTitle(DisplayPreferences::HistoryRange range) {
    using R = DisplayPreferences::HistoryRange;
    switch (range) {
        case R::oneMinute: return localized(L10n::Key::last60s);
        case R::fiveMinutes: return "Last 5 m";
        case R::fifteenMinutes: return "Last 15 m";
        case R::oneHour: return "Last 1 h";
    }
    // Reached only by a value outside the four listed ranges, which gets an empty title.
    return {};
}

std::string actingOn(const std::string& subject, const std::string& action) { return subject + ": " + action; }

// The caller must pass a place for the layout pointer. It receives the new vertical layout, which
// has no margins.
QWidget* column(int spacing, QBoxLayout** layoutOut) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layoutOut = l;
    return w;
}

QLabel* makeSectionHeader(const char* objectName) {
    return makeLabel(VTLTheme::headerFont(), VTLTheme::secondaryText(), objectName);
}

void setSectionHeader(QLabel* header, const std::string& title) {
    // Upper-casing goes through QString, so letters outside ASCII change case too, and setText
    // then skips a title that is already shown.
    setText(header, QString::fromStdString(title).toUpper().toStdString());
}

QWidget* makeWaiting(QLabel** text, const char* textObjectName) {
    auto* content = new QWidget;
    auto* l = new QHBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    // Spinner, text and a trailing stretch keep the pair at the left edge, 10 px apart.
    l->addWidget(new ActivitySpinner(14));
    *text = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), textObjectName);
    l->addWidget(*text);
    l->addStretch(1);
    return content;
}

QWidget* makeNote(const char* symbol, QLabel** text, const char* textObjectName) {
    QBoxLayout* l = nullptr;
    QWidget* content = column(6, &l);
    auto* image = new QLabel;
    setSymbol(image, symbol, VTLTheme::secondaryText(), 20);
    *text = makeLabel(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), textObjectName);
    (*text)->setWordWrap(true);
    l->addWidget(image);
    l->addWidget(*text);
    return content;
}

void setSymbol(QLabel* symbolLabel, const char* symbol, const QColor& color, int size) {
    // The name and colour drawn last; a pixmap is made only when one of them changes.
    const QString key = QString::fromLatin1(symbol) + QLatin1Char('|') + color.name(QColor::HexArgb);
    if (symbolLabel->property("symbolKey").toString() == key) return;
    symbolLabel->setProperty("symbolKey", key);
    symbolLabel->setPixmap(SymbolImage::pixmap(symbol, size, color, symbolLabel->devicePixelRatioF()));
}

Row makeRow(const char* symbol, const char* objectName, bool wrapValue) {
    Row r;
    r.widget = new QWidget;
    if (objectName) r.widget->setObjectName(QString::fromLatin1(objectName));
    auto* l = new QHBoxLayout(r.widget);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    r.symbol = new QLabel;
    // The fixed 18 px symbol column keeps the labels of stacked rows lined up whatever the
    // symbol's width.
    r.symbol->setFixedWidth(18);
    r.symbol->setAlignment(Qt::AlignCenter);
    setSymbol(r.symbol, symbol, VTLTheme::accent(), 14);
    r.label = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "rowLabel");
    r.value = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::secondaryText(), "rowValue");
    r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (wrapValue) {
        r.value->setWordWrap(true);
        // With word wrap on, a Preferred size policy lets the value shrink below its one-line
        // width instead of forcing the row wider.
        r.value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    l->addWidget(r.symbol, 0, Qt::AlignVCenter);
    l->addWidget(r.label, 0, Qt::AlignVCenter);
    // A value that may wrap takes all the room after its label (it is right-aligned), so it
    // breaks only when the row is too narrow for it, and then between words.
    if (!wrapValue) l->addStretch(1);
    l->addWidget(r.value, wrapValue ? 1 : 0, Qt::AlignVCenter);
    return r;
}

// Both setters skip text that is unchanged, so a row is relaid out only when its label or value
// changes.
void setRow(Row& row, const std::string& label, const std::string& value) {
    setText(row.label, label);
    setText(row.value, value);
}

}  // namespace vtl::page

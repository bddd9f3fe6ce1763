#pragma once
// Texts a person could not read whole: a one-line label narrower or lower than its text, a
// word-wrapped label lower than its lines or breaking a word between letters, a label whose
// ink is clipped above or below (the dots and accents of capitals rise above a small font's
// line, an underscore sinks below it, and the toolkit clips a line to the label's contents
// when they are a fraction of a pixel too low for it), a button narrower than its text, a
// drop-down whose shown item or whose list rows are narrower than their texts, a menu entry
// narrower than its text. Each is named with what cut it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace vtl::testing {

inline QString plainTextOf(const QLabel& label) {
    if (label.textFormat() == Qt::PlainText || !Qt::mightBeRichText(label.text())) return label.text();
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText();
}

// What a label draws, row by row: the summed opacity of its pixels, its background left out.
inline std::vector<long> inkRows(QLabel& label) {
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    std::vector<long> rows(std::size_t(image.height()), 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) rows[std::size_t(y)] += qAlpha(line[x]);
    }
    return rows;
}

// Where the label clips its own ink: "ink cut above", "ink cut below", or null. The same text
// drawn at the same place by a label as wide whose contents and edges have room to spare above
// and below shows everything; ink it shows beyond what the label shows (an eighth of a pixel's
// worth is not counted) was cut.
inline const char* clippedInk(QLabel& label) {
    constexpr int kSpare = 8;
    constexpr long kUnseen = 32;
    QLabel roomy;
    roomy.setFont(label.font());
    roomy.setPalette(label.palette());
    roomy.setEnabled(label.isEnabled());
    roomy.setTextFormat(label.textFormat());
    roomy.setWordWrap(label.wordWrap());
    roomy.setAlignment(label.alignment());
    roomy.setIndent(label.indent());
    roomy.setMargin(label.margin());
    roomy.setTextInteractionFlags(label.textInteractionFlags());
    roomy.setText(label.text());
    // The contents grow away from the side the text is aligned to, so the text stays put.
    const QMargins m = label.contentsMargins();
    const Qt::Alignment a = label.alignment();
    const bool top = !(a & (Qt::AlignVCenter | Qt::AlignBottom));
    roomy.setContentsMargins(m.left(), m.top() + (top ? kSpare : 0), m.right(),
                             m.bottom() + (a & Qt::AlignBottom ? kSpare : 0));
    roomy.resize(label.width(), label.height() + 2 * kSpare);
    const std::vector<long> shown = inkRows(label);
    const std::vector<long> whole = inkRows(roomy);
    for (std::size_t y = 0; y < whole.size(); ++y) {
        const long seen = y >= kSpare && y - kSpare < shown.size() ? shown[y - kSpare] : 0;
        if (whole[y] - seen > kUnseen) return int(y) < kSpare + label.height() / 2 ? "ink cut above" : "ink cut below";
    }
    return nullptr;
}

// The cut texts of `root` and of every widget below it that is visible in it.
inline std::vector<std::string> cutTexts(QWidget& root) {
    std::vector<std::string> out;
    auto note = [&out](const char* what, const QString& text) { out.push_back(std::string(what) + ": " + text.toStdString()); };
    auto visible = [&root](QWidget* w) { return w == &root ? w->isVisible() || !w->isWindow() : w->isVisibleTo(&root); };
    QList<QLabel*> labels = root.findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(&root)) labels.prepend(self);
    for (QLabel* label : labels) {
        if (!visible(label) || label->text().isEmpty()) continue;
        // Addresses are shortened in the middle by design.
        if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
        const QString text = plainTextOf(*label);
        const QFontMetrics fm = label->fontMetrics();
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        if (!label->wordWrap()) {
            int widest = 0;
            for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
            const int lines = int(text.count(QLatin1Char('\n')) + 1);
            if (room.width() < widest) {
                note("too narrow", text);
            } else if (room.height() < fm.height() * lines) {
                note("too low", text);
            } else if (const char* cut = clippedInk(*label)) {
                note(cut, text);
            }
            continue;
        }
        // Lines as the label breaks them: each must end at a space (or a line break), never
        // inside a word (after a hyphen, or a word wider than the label).
        QTextLayout layout(text, label->font());
        QTextOption option(label->alignment());
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room.width());
            const int end = line.textStart() + line.textLength();
            if (end >= text.size()) continue;
            const QChar last = text.at(end - 1);
            // Japanese and Chinese break between any two characters.
            auto ideographic = [](QChar c) {
                const auto script = c.script();
                return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
                       script == QChar::Script_Katakana || (c.unicode() >= 0x3000 && c.unicode() <= 0x303F) ||
                       (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
            };
            // After a hyphen or a slash a line may end ("always-on-" / "top"); inside a run of
            // letters it may not.
            const bool breakable = last.isSpace() || last == QChar::LineSeparator || last == QLatin1Char('-') ||
                                   last == QLatin1Char('/') || ideographic(last) || ideographic(text.at(end));
            if (!breakable) {
                note("word broken", text.mid(line.textStart(), line.textLength()));
                break;
            }
        }
        layout.endLayout();
        if (label->heightForWidth(label->width()) > label->height())
            note("lines cut", text);
        else if (const char* cut = clippedInk(*label))
            note(cut, text);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!visible(button) || button->text().isEmpty()) continue;
        if (qobject_cast<QPushButton*>(button) && button->width() < button->sizeHint().width())
            note("button too narrow", button->text());
    }
    for (QComboBox* combo : root.findChildren<QComboBox*>()) {
        if (!visible(combo)) continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const int icon = combo->itemIcon(combo->currentIndex()).isNull() ? 0 : combo->iconSize().width() + 4;
        if (field.width() < combo->fontMetrics().horizontalAdvance(combo->currentText()) + icon)
            note("drop-down too narrow", combo->currentText());
        // The list as it opens: every row as wide as its text.
        QAbstractItemView* view = combo->view();
        combo->showPopup();
        QApplication::processEvents();
        for (int row = 0; row < combo->count(); ++row) {
            const QModelIndex index = combo->model()->index(row, combo->modelColumn());
            if (view->visualRect(index).width() < view->sizeHintForIndex(index).width())
                note("drop-down row too narrow", combo->itemText(row));
        }
        combo->hidePopup();
        QApplication::processEvents();
    }
    QList<QMenu*> menus = root.findChildren<QMenu*>();
    if (auto* self = qobject_cast<QMenu*>(&root)) menus.prepend(self);
    for (QMenu* menu : menus) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || action->text().isEmpty()) continue;
            const QString text = action->text().remove(QLatin1Char('&'));
            if (menu->actionGeometry(action).width() < menu->fontMetrics().horizontalAdvance(text))
                note("menu entry too narrow", text);
        }
    }
    return out;
}

}  // namespace vtl::testing

/*
 * Builds the first-run language chooser: a header with globe, title and subtitle, a two-column
 * grid of LanguageCard buttons in a height-capped scroll area, a divider, and a footer with a hint
 * and a Continue button. A card click runs select, which checks that card and sets the
 * Localization preference. Whenever the effective language changes, the constructor's subscription
 * calls retranslate to rewrite every label and each card's second line. Continue, or Return
 * reaching the view, passes selection_ to the onConfirm callback.
 */
#include "Views/LanguagePickerView.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Views/SymbolImage.h"
#include "Views/ThinScrollBar.h"
#include "Views/VTLTheme.h"

namespace vtl {

using Style = VTLTheme::TextStyle;

namespace {

// Passes the length explicitly, so the view need not be null-terminated.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QLabel* makeLabel(const QFont& font, const QColor& color, const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setContentsMargins(0, VTLTheme::accentRoom(font), 0, 0);
    // Plain text keeps a translated string from being taken as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// sizeHint and paintEvent both measure from these, so the hinted size and the drawn layout stay in
// step only while both use them.
constexpr int kCardPadX = 12;
constexpr int kCardPadY = 10;
constexpr int kRadio = 18;
constexpr int kCardSpacing = 10;

}  // namespace

LanguageCard::LanguageCard(Localization::Language language, Localization& l10n, QWidget* parent)
    : QAbstractButton(parent), language_(language), l10n_(l10n) {
    setObjectName(QStringLiteral("languageCard_") + qs(Localization::rawValue(language)));
    setCursor(Qt::PointingHandCursor);
    // Cards stretch across their grid column but keep the height of their size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCheckable(true);
    // Auto-exclusive checkable buttons with one parent act as one choice; all cards share gridHost
    // as parent.
    setAutoExclusive(true);
    setText(qs(Localization::nativeName(language)));
}

void LanguageCard::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Walks up to the nearest enclosing scroll area only.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(this, 0, 0);
            break;
        }
}

QString LanguageCard::displayLabel() const {
    return qs(Localization::displayLabel(language_, l10n_.effective().value()));
}

QSize LanguageCard::sizeHint() const {
    const QFontMetrics name(VTLTheme::font(Style::subheadline, QFont::DemiBold));
    const QFontMetrics label(VTLTheme::font(Style::caption));
    // Two text lines with a 2-pixel gap: if they were 20 and 15 high, textH would be 37 and h
    // would be 37 + 2 * 10 = 57, since 37 exceeds the 18 of the radio mark.
    const int textH = name.height() + 2 + label.height();
    const int h = std::max(kRadio, textH) + 2 * kCardPadY;
    const int w = 2 * kCardPadX + kRadio + kCardSpacing +
                  std::max(name.horizontalAdvance(text()), label.horizontalAdvance(displayLabel()));
    return {w, h};
}

void LanguageCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor& accent = VTLTheme::accent();
    // The half-pixel inset centres the 1-pixel border on pixel rows, so it is not smeared over
    // two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    const bool selected = isChecked();
    if (selected) {
        QColor fill = accent;
        fill.setAlphaF(0.15f);
        p.fillPath(shape, fill);
        QColor border = accent;
        border.setAlphaF(0.55f);
        p.strokePath(shape, QPen(border, 1));
    } else {
        p.strokePath(shape, QPen(VTLTheme::cardBorder(), 0.5));
    }
    if (hasFocus()) {
        QPainterPath ring;
        // Inset further than the border, with radius 9 against the card's 10, so the focus ring
        // follows the card's corners inside it.
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
        p.strokePath(ring, QPen(accent, 1.5));
    }

    // The radio mark: a thin ring, or a thick accent ring round a white dot.
    const QRectF radio(kCardPadX, (height() - kRadio) / 2.0, kRadio, kRadio);
    if (selected) {
        // An 18-pixel mark inset by 3 gives a circle of radius 6; a 6-wide pen spans radii 3 to 9,
        // filling out to the mark's edge and leaving exactly the radius-3 hole that the white dot
        // fills.
        p.setPen(QPen(accent, 6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(radio.adjusted(3, 3, -3, -3));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(radio.center(), 3, 3);
    } else {
        QColor ring = VTLTheme::secondaryText();
        ring.setAlphaF(ring.alphaF() * 0.4f);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // An inset of half the 1.5 pen width keeps the whole stroke inside the mark.
        p.drawEllipse(radio.adjusted(0.75, 0.75, -0.75, -0.75));
    }

    const QFont nameFont = VTLTheme::font(Style::subheadline, QFont::DemiBold);
    const QFont labelFont = VTLTheme::font(Style::caption);
    const QFontMetrics nm(nameFont), lm(labelFont);
    // Text begins at 12 + 18 + 10 = 40, the same sum that sizeHint adds to the text width.
    const int x = kCardPadX + kRadio + kCardSpacing;
    const int w = width() - x - kCardPadX;
    // The two lines and their gap are centred together within the card's height.
    const int top = (height() - (nm.height() + 2 + lm.height())) / 2;
    p.setFont(nameFont);
    p.setPen(VTLTheme::primaryText());
    p.drawText(QRect(x, top, w, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(text(), Qt::ElideRight, w));
    p.setFont(labelFont);
    p.setPen(VTLTheme::secondaryText());
    p.drawText(QRect(x, top + nm.height() + 2, w, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(displayLabel(), Qt::ElideRight, w));
}

LanguagePickerView::LanguagePickerView(Localization& l10n, Language selection, std::function<void(Language)> onConfirm,
                                       QWidget* parent)
    : QWidget(parent), l10n_(l10n), selection_(selection), onConfirm_(std::move(onConfirm)) {
    setObjectName(QStringLiteral("languagePicker"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, VTLTheme::windowBackground());
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Header: the globe, the welcome and the subtitle, which wraps rather than being cut.
    auto* header = new QWidget;
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(28, 24, 28, 18);
    hl->setSpacing(10);
    auto* globe = new QLabel;
    globe->setObjectName(QStringLiteral("globe"));
    globe->setAlignment(Qt::AlignCenter);
    // The pixmap is rendered for the widget's device pixel ratio at construction time.
    globe->setPixmap(SymbolImage::pixmap("globe", 36, VTLTheme::accent(), devicePixelRatioF()));
    title_ = makeLabel(VTLTheme::font(Style::title2, QFont::DemiBold), VTLTheme::primaryText(), "title");
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    subtitle_ = makeLabel(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), "subtitle");
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    hl->addWidget(globe);
    hl->addWidget(title_);
    hl->addWidget(subtitle_);
    col->addWidget(header);

    // The cards, two columns, scrolling when they are taller than the area allows.
    auto* gridHost = new QWidget;
    gridHost->setAutoFillBackground(false);
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(28, 0, 28, 18);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    int i = 0;
    // Cards fill the grid row by row in the order selectable gives: the fifth language (i = 4)
    // lands in row 2, column 0.
    for (Language language : Localization::selectable()) {
        auto* card = new LanguageCard(language, l10n_);
        card->setChecked(language == selection_);
        // By the time clicked arrives the card is already checked, so select only has to record
        // the language and set the preference.
        connect(card, &QAbstractButton::clicked, this, [this, language] { select(language); });
        grid->addWidget(card, i / 2, i % 2);
        cards_[language] = card;
        ++i;
    }
    // Equal stretch gives both columns the same width, whatever their card texts.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("languageGrid"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // A resizable inner widget follows the viewport's width, so cards wrap to the view and never
    // scroll sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(*scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(gridHost);
    // Measured after all cards are added: the area is as tall as the grid needs, up to
    // kMaxGridHeight, and any extra height scrolls.
    scroll_->setFixedHeight(std::min(kMaxGridHeight, gridHost->sizeHint().height()));
    // The cards are the stops, and the area follows the focused one: the area itself is none.
    scroll_->setFocusPolicy(Qt::NoFocus);
    col->addWidget(scroll_);

    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
    divider->setPalette(dp);
    col->addWidget(divider);

    // Footer: the hint takes the free width; Continue is the default action.
    auto* footer = new QWidget;
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(28, 14, 28, 14);
    fl->setSpacing(12);
    hint_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "hint");
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    continue_ = new QPushButton;
    continue_->setObjectName(QStringLiteral("continue"));
    continue_->setDefault(true);
    continue_->setAutoDefault(true);
    continue_->setMinimumWidth(80);
    continue_->setCursor(Qt::PointingHandCursor);
    continue_->setFont(VTLTheme::font(Style::body, QFont::DemiBold));
    // The button takes the accent colour, and a darker accent while pressed, so it is styled by
    // its own sheet rather than the palette.
    continue_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border: none; "
                                            "border-radius: 6px; padding: 7px 16px; }"
                                            "QPushButton:pressed { background: %2; }")
                                 .arg(VTLTheme::accent().name(), VTLTheme::accent().darker(125).name()));
    connect(continue_, &QPushButton::clicked, this, [this] { confirm(); });
    fl->addWidget(hint_, 1);
    fl->addWidget(continue_, 0, Qt::AlignVCenter);
    col->addWidget(footer);

    // The keyboard starts on the chosen language.
    if (LanguageCard* chosen = card(selection_)) chosen->setFocus(Qt::OtherFocusReason);

    // retranslate dereferences every label, so it must run after all of them have been created.
    retranslate();
    // Every change of the interface language (the preview included) redraws the texts.
    languageObservation_ = l10n_.effective().subscribe([this](const Language&) { retranslate(); });
}

LanguagePickerView::~LanguagePickerView() = default;

LanguageCard* LanguagePickerView::card(Language language) const {
    auto it = cards_.find(language);
    return it == cards_.end() ? nullptr : it->second;
}

void LanguagePickerView::select(Language language) {
    // Choosing the language already selected neither re-checks a card nor sets the preference
    // again.
    if (language == selection_) return;
    selection_ = language;
    // Checking one card unchecks the others, as the toolkit does for radio buttons.
    cards_.at(language)->setChecked(true);
    l10n_.setPreference(language);
}

void LanguagePickerView::confirm() {
    // With no callback given, confirming does nothing.
    if (onConfirm_) onConfirm_(selection_);
}

void LanguagePickerView::keyPressEvent(QKeyEvent* event) {
    // Return and Enter that reach the view confirm; other keys go to QWidget's default handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LanguagePickerView::retranslate() {
    const Localization& l = l10n_;
    title_->setText(QString::fromStdString(l.string(L10n::Key::firstRun_title)));
    subtitle_->setText(QString::fromStdString(l.string(L10n::Key::firstRun_subtitle)));
    hint_->setText(QString::fromStdString(l.string(L10n::Key::firstRun_changeHint)));
    continue_->setText(QString::fromStdString(l.string(L10n::Key::firstRun_continue)));
    for (auto& [language, card] : cards_) {
        // The second line is also the card's accessible description, so it is refreshed with the
        // language; updateGeometry follows because its width feeds the card's size hint.
        card->setAccessibleDescription(card->displayLabel());
        card->updateGeometry();
        card->update();
    }
}

}  // namespace vtl

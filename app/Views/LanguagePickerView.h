#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>

#include "Services/Localization/Localization.h"
#include "platform/observe/Cancellable.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace vtl {

// One language of the first-run picker: a radio mark, the language's own name, and its name
// in the interface language. The cards are one choice, as radio buttons are: a screen reader
// hears which is checked, and the arrow keys move the choice.
class LanguageCard : public QAbstractButton {
    Q_OBJECT
  public:
    LanguageCard(Localization::Language language, Localization& l10n, QWidget* parent = nullptr);

    Localization::Language language() const { return language_; }
    bool isSelected() const { return isChecked(); }
    // The second line: the language's name written in the effective language.
    QString displayLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // A card that takes the keyboard is scrolled into view, by Tab or by the arrows.
    void focusInEvent(QFocusEvent* event) override;

  private:
    Localization::Language language_;
    Localization& l10n_;
};

// The first start's language chooser: the thirteen languages as cards in two columns. A click
// on a card switches the whole interface to that language at once; Continue (or Return) hands
// the highlighted language to the host.
class LanguagePickerView : public QWidget {
    Q_OBJECT
  public:
    using Language = Localization::Language;
    static constexpr int kWidth = 520;
    static constexpr int kMaxGridHeight = 360;

    LanguagePickerView(Localization& l10n, Language selection, std::function<void(Language)> onConfirm,
                       QWidget* parent = nullptr);
    ~LanguagePickerView() override;

    Language selection() const { return selection_; }
    // A click on a card: previews its language; the selected card changes nothing.
    void select(Language language);
    // Continue: hands the selection to the host.
    void confirm();

    LanguageCard* card(Language language) const;
    QPushButton* continueButton() const { return continue_; }
    QScrollArea* grid() const { return scroll_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* hintLabel() const { return hint_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void retranslate();

    Localization& l10n_;
    Language selection_;
    std::function<void(Language)> onConfirm_;
    std::map<Language, LanguageCard*> cards_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* continue_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::optional<Cancellable> languageObservation_;
};

}  // namespace vtl

// The first-run language picker offscreen: the cards and their live preview, Return, the
// window that only a choice closes, and the controller's one window at a time.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <algorithm>

#include "Controllers/LanguagePickerWindowController.h"
#include "UiTestSupport.h"
#include "Views/LanguagePickerView.h"
#include "Views/QtOwnTranslations.h"

namespace vtl {
namespace {

using Language = Localization::Language;

struct PickerFixture : ::testing::Test {
    PickerFixture() { testing::qtApp(); }
    std::vector<Language> previews() const { return previews_; }
    void watch() {
        watch_ = l10n.preference().subscribe([this](const Language& l) { previews_.push_back(l); });
    }
    std::vector<Language> selectedCards(const LanguagePickerView& view) const {
        std::vector<Language> out;
        for (Language l : Localization::selectable())
            if (view.card(l)->isSelected()) out.push_back(l);
        return out;
    }

    Localization l10n{[] { return std::vector<std::string>{"en"}; }};
    std::vector<Language> previews_;
    std::optional<Cancellable> watch_;
};

TEST_F(PickerFixture, TheInitialLanguageIsHighlightedButNotAppliedUntilACardIsClicked) {
    LanguagePickerView view(l10n, Language::de, {});
    watch();
    view.show();
    EXPECT_EQ(selectedCards(view), std::vector<Language>{Language::de});
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Welcome to Vantorel"));
    EXPECT_EQ(view.card(Language::de)->displayLabel(), QStringLiteral("German"));

    QTest::mouseClick(view.card(Language::fr), Qt::LeftButton);
    EXPECT_EQ(selectedCards(view), std::vector<Language>{Language::fr});
    EXPECT_EQ(l10n.effective().value(), Language::fr);
    EXPECT_EQ(view.titleLabel()->text(), QString::fromStdString(l10n.string(L10n::Key::firstRun_title)));
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Bienvenue dans Vantorel"));
    EXPECT_EQ(view.continueButton()->text(), QStringLiteral("Continuer"));
    EXPECT_EQ(view.hintLabel()->text(), QString::fromStdString(l10n.string(L10n::Key::firstRun_changeHint)));
    EXPECT_EQ(view.card(Language::de)->displayLabel(), QStringLiteral("Allemand"));

    // The selected card again previews nothing; English turns everything back.
    QTest::mouseClick(view.card(Language::fr), Qt::LeftButton);
    QTest::mouseClick(view.card(Language::en), Qt::LeftButton);
    EXPECT_EQ(previews(), (std::vector<Language>{Language::fr, Language::en}));
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Welcome to Vantorel"));
    EXPECT_EQ(view.continueButton()->text(), QStringLiteral("Continue"));
    EXPECT_EQ(selectedCards(view), std::vector<Language>{Language::en});
}

TEST_F(PickerFixture, ContinueAndReturnConfirmTheHighlightedLanguage) {
    std::vector<Language> confirmed;
    LanguagePickerView view(l10n, Language::auto_, [&](Language l) { confirmed.push_back(l); });
    view.show();
    // Automatic is not offered: no card is highlighted and Continue confirms it unchanged.
    EXPECT_TRUE(selectedCards(view).empty());
    QTest::mouseClick(view.continueButton(), Qt::LeftButton);
    QTest::mouseClick(view.card(Language::ja), Qt::LeftButton);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(confirmed, (std::vector<Language>{Language::auto_, Language::ja}));
}

TEST_F(PickerFixture, ThirteenCardsInTwoColumnsScrollInAnAreaOfAtMost360) {
    LanguagePickerView view(l10n, Language::en, {});
    view.resize(view.sizeHint());
    view.show();
    EXPECT_EQ(view.width(), LanguagePickerView::kWidth);
    EXPECT_LE(view.grid()->height(), LanguagePickerView::kMaxGridHeight);
    const auto& offered = Localization::selectable();
    ASSERT_EQ(offered.size(), 13u);
    EXPECT_EQ(offered.front(), Language::en);
    EXPECT_EQ(offered.back(), Language::ko);
    // Two columns in the offered order; the last card can be scrolled to.
    EXPECT_EQ(view.card(Language::en)->y(), view.card(Language::de)->y());
    EXPECT_LT(view.card(Language::en)->x(), view.card(Language::de)->x());
    EXPECT_GT(view.card(Language::fr)->y(), view.card(Language::en)->y());
    view.grid()->ensureWidgetVisible(view.card(Language::ko));
    const QPoint inViewport = view.card(Language::ko)->mapTo(view.grid()->viewport(), QPoint(0, 0));
    EXPECT_GE(inViewport.y(), 0);
    EXPECT_LE(inViewport.y() + view.card(Language::ko)->height(), view.grid()->viewport()->height());
}

// To a screen reader the cards are one radio choice: each named by the language's own name,
// described in the interface language, and only the highlighted one checked. The arrow keys
// move the choice, which previews, and Return confirms it, as with radio buttons.
TEST_F(PickerFixture, TheCardsAreOneRadioChoiceForAScreenReaderAndTheArrowKeys) {
    std::vector<Language> confirmed;
    LanguagePickerView view(l10n, Language::de, [&](Language l) { confirmed.push_back(l); });
    view.show();
    QApplication::processEvents();
    const auto& offered = Localization::selectable();
    for (Language l : offered) {
        SCOPED_TRACE(std::string(Localization::rawValue(l)));
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(view.card(l));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::RadioButton);
        EXPECT_TRUE(card->state().checkable);
        EXPECT_EQ(bool(card->state().checked), l == Language::de);
        EXPECT_EQ(card->text(QAccessible::Name).toStdString(), Localization::nativeName(l));
        EXPECT_EQ(card->text(QAccessible::Description), view.card(l)->displayLabel());
    }
    watch();
    // Two columns: the card under German is two further on.
    const auto at = std::find(offered.begin(), offered.end(), Language::de) - offered.begin();
    const Language below = offered[std::size_t(at + 2)];
    view.card(Language::de)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.card(Language::de), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view.card(below));
    EXPECT_EQ(selectedCards(view), std::vector<Language>{below});
    EXPECT_EQ(previews(), std::vector<Language>{below});
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view.card(below))->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(view.card(Language::de))->state().checked);
    QTest::keyClick(view.card(below), Qt::Key_Return);
    EXPECT_EQ(confirmed, std::vector<Language>{below});
}

// The keyboard starts on the highlighted card, scrolled into view, whichever it is; the area
// that scrolls the cards is no stop of its own, so Tab goes from the cards to Continue and
// the arrows move among the cards, the area following the focused one.
TEST_F(PickerFixture, TheKeyboardStartsOnTheHighlightedCardAndTheScrollingAreaIsNoStop) {
    for (Language chosen : {Language::de, Language::ko}) {
        SCOPED_TRACE(std::string(Localization::rawValue(chosen)));
        LanguagePickerView view(l10n, chosen, {});
        view.resize(view.sizeHint());
        view.show();
        QApplication::setActiveWindow(&view);
        QApplication::processEvents();
        EXPECT_EQ(view.grid()->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(QApplication::focusWidget(), view.card(chosen));
        const auto visibleInGrid = [&](Language l) {
            const QPoint top = view.card(l)->mapTo(view.grid()->viewport(), QPoint(0, 0));
            return top.y() >= 0 && top.y() + view.card(l)->height() <= view.grid()->viewport()->height();
        };
        EXPECT_TRUE(visibleInGrid(chosen));
        // Every stop Tab reaches is a card or Continue, and it comes round.
        std::vector<QWidget*> stops;
        for (QWidget* w = QApplication::focusWidget(); w && stops.size() < 40;) {
            stops.push_back(w);
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            if (w == stops.front()) break;
        }
        for (QWidget* w : stops)
            EXPECT_TRUE(qobject_cast<LanguageCard*>(w) || w == view.continueButton()) << w->metaObject()->className();
        EXPECT_NE(std::find(stops.begin(), stops.end(), view.continueButton()), stops.end());
        // Up from the highlighted card reaches the first row, which the area scrolls back to.
        view.card(chosen)->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 7; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        auto* top = qobject_cast<LanguageCard*>(QApplication::focusWidget());
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(top->language() == Language::en || top->language() == Language::de);
        EXPECT_TRUE(visibleInGrid(top->language()));
        view.close();
    }
}

struct PickerWindowTest : PickerFixture {
    testing::TestRuntime env;
    LanguagePickerWindowController controller{l10n, env.log};
};

TEST_F(PickerWindowTest, OnlyAChoiceClosesTheWindowAndItClosesBeforeTheCallerHears) {
    std::vector<std::pair<Language, bool>> calls;  // the language and whether the window was gone
    controller.present(Language::de, [&](Language l) {
        calls.emplace_back(l, !controller.isPresented() && !QApplication::activeModalWidget());
    });
    ASSERT_TRUE(controller.isPresented());
    LanguagePickerWindow* window = controller.window();
    EXPECT_TRUE(window->isVisible());
    // Floating above other windows, blocking none of them.
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantorel Language"));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(env.logSink->contains("First-run language picker shown"));

    QTest::keyClick(window, Qt::Key_Escape);
    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());

    // A second present only brings the open picker forward.
    controller.present(Language::fr, [&](Language) { calls.emplace_back(Language::auto_, false); });
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(window->view()->selection(), Language::de);

    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(calls, (std::vector<std::pair<Language, bool>>{{Language::de, true}}));
    EXPECT_FALSE(controller.isPresented());
    EXPECT_EQ(env.logSink->count("First-run language picker shown"), 1u);
}

TEST_F(PickerWindowTest, AControllerThatGoesAwayClosesItsPickerAtOnce) {
    std::optional<LanguagePickerWindowController> owner;
    owner.emplace(l10n, env.log);
    bool heard = false;
    owner->present(Language::en, [&](Language) { heard = true; });
    QPointer<LanguagePickerWindow> window = owner->window();
    ASSERT_TRUE(window && window->isVisible());
    owner.reset();
    // Before any event is processed, nothing is left open and nothing was confirmed.
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_FALSE(heard);
}

// Qt's own words (standard buttons, its dialogs) follow the interface language, not the
// system's, and switch with it.
TEST(QtOwnTranslations, QtsOwnWordsFollowTheEffectiveLanguage) {
    testing::qtApp();
    Localization l10n([] { return std::vector<std::string>{"en"}; });
    QtOwnTranslations translations(l10n);
    auto cancel = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Cancel);
        return box.button(QMessageBox::Cancel)->text();
    };
    const std::pair<Language, const char*> cases[] = {
        {Language::de, "Abbrechen"}, {Language::fr, "Annuler"}, {Language::pt, "Cancelar"},
        {Language::zh, "\u53D6\u6D88"}, {Language::ru, "\u041E\u0442\u043C\u0435\u043D\u0430"},
        {Language::en, "Cancel"},
    };
    for (const auto& [language, text] : cases) {
        l10n.setPreference(language);
        EXPECT_EQ(cancel(), QString::fromUtf8(text)) << Localization::rawValue(language);
        EXPECT_FALSE(translations.installedFile().isEmpty()) << Localization::rawValue(language);
    }
}

}  // namespace
}  // namespace vtl

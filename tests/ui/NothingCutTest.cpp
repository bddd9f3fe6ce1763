// Windows and menus outside the pages, in English and German: no text is cut.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>

#include "Controllers/MenuBarController.h"
#include "CutText.h"
#include "UiTestSupport.h"
#include "Views/AboutDialog.h"

namespace vtl {
namespace {

using Language = Localization::Language;

TEST(NothingCut, AboutWindowInEveryLanguageShowsEveryLine) {
    testing::qtApp();
    for (Language language : {Language::en, Language::de, Language::ru, Language::ja}) {
        Localization::shared().setPreference(language);
        AboutDialog about;
        about.show();
        QApplication::processEvents();
        EXPECT_EQ(testing::cutTexts(about), std::vector<std::string>{}) << Localization::rawValue(language);
        // The last line ends inside the window, above the button.
        auto* footer = about.findChild<QLabel*>(QStringLiteral("aboutFooter"));
        ASSERT_NE(footer, nullptr);
        EXPECT_LE(footer->geometry().bottom(), about.height());
    }
    Localization::shared().setPreference(Language::en);
}

TEST(NothingCut, ContextMenuAndMessageBoxes) {
    testing::VirtualRuntime env;
    DisplayPreferences done;
    done.hasCompletedFirstRunLanguage = true;
    done.save(*env.platform->defaults);
    for (Language language : {Language::en, Language::de}) {
        env.localization.setPreference(language);
        MenuBarController controller(env.rt, *env.platform, &env.localization);
        env.settle();
        std::unique_ptr<QMenu> menu(controller.buildContextMenu());
        EXPECT_EQ(testing::cutTexts(*menu), std::vector<std::string>{}) << Localization::rawValue(language);
        controller.coordinator().cancelRefreshTask();
        env.settle();
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Export failed"),
                    QStringLiteral("The file could not be written: No space left on device."),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.show();
    QApplication::processEvents();
    EXPECT_EQ(testing::cutTexts(box), std::vector<std::string>{});
}

}  // namespace
}  // namespace vtl

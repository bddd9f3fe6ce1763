// Windows and menus outside the pages, in English and German, and every page of the popover in
// each language whose capitals carry accents: no text is cut, not even the dots of an "Ü".
#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>

#include "Controllers/MenuBarController.h"
#include "CutText.h"
#include "UiTestSupport.h"
#include "Views/AboutDialog.h"
#include "Views/LanguagePickerView.h"
#include "Views/PopoverView.h"
#include "Views/SectionNavBar.h"
#include "support/Scratch.h"
#include "ui/PopoverTestSupport.h"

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

// The first-run picker, and every page with everything it can show switched on (thresholds,
// the hog detector, the fan page's card) under the bar whose caption names it.
TEST(NothingCut, EveryPageInEachLanguageWithAccentedCapitals) {
    using S = PopoverSection;
    // The fan page's card keeps its audit log where the test says.
    const testing::ScratchDir folder("vtl-nothingcut");
    ::setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    testing::Harness h;
    h.setPreferences([](DisplayPreferences& p) {
        p.showDiskIO = p.showFan = p.graphsDisk = p.graphsMemory = p.graphsPower = true;
        p.alertCPUEnabled = p.alertGPUEnabled = p.alertMemoryEnabled = p.alertTempEnabled = true;
        p.alertDiskEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
    });
    h.ticks(3);
    for (Language language : {Language::de, Language::fr, Language::es, Language::pt, Language::pl, Language::tr}) {
        Localization::shared().setPreference(language);
        LanguagePickerView picker(Localization::shared(), language, {});
        picker.show();
        QApplication::processEvents();
        EXPECT_EQ(testing::cutTexts(picker), std::vector<std::string>{}) << Localization::rawValue(language);
        PopoverView view(*h.coordinator, S::overview, PopoverView::SurfaceKind::popover);
        view.show();
        h.ticks(1);
        SectionNavBar& bar = *view.navigationBar();
        for (S section : bar.offeredSections()) {
            SCOPED_TRACE(std::string(Localization::rawValue(language)) + " " +
                         popover_section::rawValue(section).data());
            view.select(section);
            h.ticks(1);
            h.letAnimationsEnd();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the page faded out
            EXPECT_EQ(testing::cutTexts(view), std::vector<std::string>{});
            // The bar's caption names the page.
            EXPECT_EQ(bar.captionText().toStdString(), popover_section::label(section));
        }
    }
    Localization::shared().setPreference(Language::en);
}

}  // namespace
}  // namespace vtl

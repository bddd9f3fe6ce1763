// The fan page and its fan-control card over the simulated Mac, rendered offscreen in virtual
// time: what a person sees in each state of the controller and the helper, and what the
// card's controls do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "Models/Format.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/PopoverView.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedServiceRegistration.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using Kind = SMCFanController::StateKind;

TEST(FanPageFormatters, GaugeFractionClampsAndNeedsASpan) {
    struct Case {
        int value, min, max;
        std::optional<double> out;
    };
    const Case cases[] = {
        {3600, 1200, 6000, 0.5}, {800, 1200, 6000, 0.0},           {7000, 1200, 6000, 1.0},
        {6000, 1200, 6000, 1.0}, {1500, 1500, 1500, std::nullopt}, {1500, 2000, 1500, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FanSection::gaugeFraction(c.value, c.min, c.max), c.out) << c.value;
}

TEST(FanPageFormatters, HelperProblemsAreWordedInTheInterfaceLanguage) {
    using P = FanHelperProblem::Kind;
    using Language = Localization::Language;
    EXPECT_EQ(FanSection::problemText({P::failedToStart, "com.vantorel.fanhelper.service"}),
              "The fan helper failed to start (journalctl -u com.vantorel.fanhelper.service tells why).");
    EXPECT_EQ(FanSection::problemText({P::enableFailed, "status 42"}),
              "The fan helper could not be enabled: status 42");
    EXPECT_EQ(FanSection::problemText({P::notAnswering, {}}), "The fan helper is enabled but not answering.");
    Localization::shared().setPreference(Language::de);
    EXPECT_EQ(FanSection::problemText({P::notInstalled, {}}),
              "Der Lüfter-Hilfsdienst ist auf diesem Computer nicht installiert.");
    EXPECT_EQ(FanSection::problemText({P::failedToStart, "x.service"}),
              "Der Lüfter-Hilfsdienst konnte nicht starten (journalctl -u x.service nennt den Grund).");
    Localization::shared().setPreference(Language::en);
}

// The program's page over the simulated Mac; the audit log goes to a folder of the test's own.
struct Page {
    Page() : audit(scoped()) {
        h.setPreferences([](DisplayPreferences& p) { p.showFan = true; });
        h.ticks(2);
        page = std::make_unique<FanSection>(*h.coordinator);
        page->resize(360, 1400);
        page->show();
        h.vr.settle();
    }
    // The controller finds its audit log through XDG_DATA_HOME when it is made.
    static std::filesystem::path scoped() {
        char tmpl[] = "/tmp/vtl-fanpage-XXXXXX";
        std::filesystem::path dir = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }
    ~Page() {
        page.reset();
        std::error_code ec;
        std::filesystem::remove_all(audit, ec);
    }
    SMCFanController& control() { return h.coordinator->fanControl(); }
    SimulatedServiceRegistration& registration() {
        return static_cast<SimulatedServiceRegistration&>(*h.vr.platform->services);
    }
    template <class W = QWidget>
    W* find(const char* name) {
        auto* w = page->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool shows(const char* name) { return find(name)->isVisibleTo(page.get()); }
    std::string text(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    void click(const char* name) {
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
        h.vr.settle();
    }
    void giveConsent() {
        find<QCheckBox>("fanControlConsent")->click();
        h.vr.settle();
    }

    // Labels whose wrapped text does not fit the height they were given (a cut last line).
    std::vector<std::string> cutLabels() {
        std::vector<std::string> cut;
        for (auto* l : page->findChildren<QLabel*>()) {
            if (!l->wordWrap() || !l->isVisibleTo(page.get()) || l->text().isEmpty()) continue;
            if (l->height() < l->heightForWidth(l->width())) cut.push_back(l->text().toStdString());
        }
        return cut;
    }

    std::filesystem::path audit;
    testing::Harness h;
    std::unique_ptr<FanSection> page;
};

TEST(FanPage, ShowsTheSummaryAndOneCardPerFan) {
    Page p;
    const auto& stats = p.h.coordinator->fan().latest.value();
    ASSERT_EQ(stats.fans.size(), 2u);
    EXPECT_FALSE(p.shows("fanPlaceholder"));
    EXPECT_EQ(p.text("fanMaxRPM"), std::to_string(*stats.maxRPM()));  // no grouping separators
    EXPECT_EQ(p.text("fanLoad"), format::spacedPercent(stats.averageLoad()));
    for (int i : {0, 1}) {
        auto* card = p.find(i == 0 ? "fanCard0" : "fanCard1");
        EXPECT_EQ(card->findChild<QLabel*>("name")->text().toStdString(), "Fan " + std::to_string(i + 1));
        EXPECT_EQ(card->findChild<QLabel*>("rpm")->text().toStdString(),
                  std::to_string(stats.fans[i].currentRPM) + " RPM");
        EXPECT_EQ(card->findChild<QLabel*>("min")->text().toStdString(), std::to_string(*stats.fans[i].minRPM));
    }
    EXPECT_TRUE(p.shows("fanControlCard"));
}

TEST(FanPage, TheCardLeadsFromConsentThroughTheTestToManualControl) {
    Page p;
    // Consent first: nothing else is offered.
    EXPECT_TRUE(p.shows("fanControlConsent"));
    EXPECT_FALSE(p.shows("fanControlTest"));
    EXPECT_FALSE(p.shows("fanControlEnable"));
    EXPECT_TRUE(p.shows("fanControlWarning"));
    EXPECT_TRUE(p.shows("fanControlFailsafe"));
    p.giveConsent();
    EXPECT_EQ(p.control().state().value().kind, Kind::unverified);
    // The simulated Mac's helper is enabled: the test is offered.
    ASSERT_TRUE(p.shows("fanControlTest"));
    EXPECT_FALSE(p.shows("fanControlInstall"));
    EXPECT_FALSE(p.shows("fanControlBadge"));
    p.click("fanControlTest");
    EXPECT_TRUE(p.shows("fanControlVerifying"));
    EXPECT_FALSE(p.shows("fanControlTest"));
    for (int i = 0; i < 8 && p.control().state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
    EXPECT_EQ(p.control().state().value().kind, Kind::ready);
    EXPECT_TRUE(p.shows("fanControlBadge"));
    ASSERT_TRUE(p.shows("fanControlEnable"));
    EXPECT_FALSE(p.shows("fanSlider0"));

    // The switch shows a slider per fan; letting go of one sets that fan, truncated.
    p.find<QCheckBox>("fanControlEnable")->click();
    p.h.vr.settle();
    ASSERT_TRUE(p.shows("fanSlider0"));
    ASSERT_TRUE(p.shows("fanSlider1"));
    auto* slider = p.find("fanSlider1")->findChild<QSlider*>("slider");
    const int lo = slider->minimum();
    EXPECT_EQ(p.find("fanSlider1")->findChild<QLabel*>("lo")->text().toInt(), lo);
    slider->setSliderDown(true);
    slider->setValue(lo + 700);
    EXPECT_TRUE(p.control().forcedTargets().value().empty());  // nothing while dragging
    slider->setSliderDown(false);
    p.h.vr.settle();
    ASSERT_EQ(p.control().forcedTargets().value().count(1), 1u);
    EXPECT_EQ(p.control().forcedTargets().value().at(1), lo + 700);
    EXPECT_EQ(p.control().state().value().kind, Kind::manual);
    auto* automatic = p.find("fanSlider1")->findChild<QPushButton*>("automatic");
    EXPECT_TRUE(automatic->isVisibleTo(p.page.get()));
    EXPECT_FALSE(p.find("fanSlider0")->findChild<QPushButton*>("automatic")->isVisibleTo(p.page.get()));
    QTest::mouseClick(automatic, Qt::LeftButton);
    p.h.vr.settle();
    EXPECT_TRUE(p.control().forcedTargets().value().empty());
    EXPECT_FALSE(automatic->isVisibleTo(p.page.get()));

    // Switching manual control off hides every slider.
    p.find<QCheckBox>("fanControlEnable")->click();
    p.h.vr.settle();
    EXPECT_FALSE(p.shows("fanSlider0"));
}

TEST(FanPage, WithoutTheHelperTheCardOffersItsRegistrationAndSaysWhy) {
    Page p;
    using Problem = FanHelperProblem::Kind;
    p.registration().current = {ServiceRegistration::UnitState::notInstalled,
                                FanHelperProblem{Problem::notInstalled, {}}};
    p.registration().registerFailure = FanHelperProblem{Problem::cancelled, {}};
    p.giveConsent();
    p.page->hide();  // the card refreshes the helper's state each time it comes on screen
    p.page->show();
    p.h.vr.settle();
    using I = FanHelperInstaller::State;
    ASSERT_EQ(p.control().helperInstaller()->state.value(), I::notRegistered);
    EXPECT_FALSE(p.shows("fanControlTest"));
    ASSERT_TRUE(p.shows("fanControlInstall"));
    EXPECT_TRUE(p.shows("fanControlHelperDetail"));
    EXPECT_EQ(p.text("fanControlHelperDetail"), "The fan helper is not installed on this computer.");
    p.click("fanControlInstall");
    EXPECT_EQ(p.registration().registerCalls, 1);
    ASSERT_TRUE(p.shows("fanControlLastError"));
    EXPECT_EQ(p.text("fanControlLastError"), "Authentication was cancelled.");
}

TEST(FanPage, ABlockedControllerShowsWhyAndComesBackWhenTheCardReturns) {
    Page p;
    auto& c = p.control();
    c.setConsentGiven(true);
    (void)c.verifyOnThisMac(0);
    for (int i = 0; i < 8 && c.state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
    ASSERT_EQ(c.state().value().kind, Kind::ready);
    c.setEnabled(true);
    auto& smc = *dynamic_cast<sim::SimulatedSMCService&>(*p.h.vr.platform->smc).smc();
    smc.setKeyFailing("F0Md", true);
    c.setManual(0, 3000);
    p.h.vr.settle();
    ASSERT_EQ(c.state().value().kind, Kind::blocked);
    ASSERT_TRUE(p.shows("fanControlBlocked"));
    EXPECT_EQ(p.text("fanControlBlocked"), c.state().value().message);
    EXPECT_FALSE(p.shows("fanControlEnable"));
    EXPECT_TRUE(p.shows("fanControlBadge"));  // still verified on this computer
    smc.setKeyFailing("F0Md", false);
    p.page->hide();
    p.page->show();
    p.h.vr.settle();
    EXPECT_EQ(c.state().value().kind, Kind::ready);
    EXPECT_FALSE(p.shows("fanControlBlocked"));
    EXPECT_TRUE(p.shows("fanSlider0"));
}

// Pictures for a person to look at, in the build folder: the page as the popover and the
// dashboard show it, in English and German, at consent, with a fan forced, and without the
// helper.
TEST(FanPage, Screenshots) {
    using Language = Localization::Language;
    const std::filesystem::path out(VTL_BINARY_DIR);
    for (auto [language, tag] : {std::pair{Language::en, "en"}, std::pair{Language::de, "de"}}) {
        for (auto kind : {PopoverView::SurfaceKind::popover, PopoverView::SurfaceKind::dashboard}) {
            Page p;
            Localization::shared().setPreference(language);
            const QSize size = PopoverView::frameSize(kind);
            const std::string name = fmt::format("fan-page-{}-{}x{}", tag, size.width(), size.height());
            auto save = [&](QWidget& w, const std::string& state) {
                // Lay out what the last changes asked for, level by level, as the event loop does
                // before it paints.
                for (int i = 0; i < 3; ++i) {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    QCoreApplication::processEvents();
                }
                const QString file = QString::fromStdString((out / (name + "-" + state + ".png")).string());
                EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
            };
            {
                PopoverView view(*p.h.coordinator, PopoverSection::fan, kind);
                view.show();
                p.h.vr.settle();
                save(view, "consent");
            }
            p.page->resize(size.width(), 1200);
            auto& c = p.control();
            c.setConsentGiven(true);
            (void)c.verifyOnThisMac(0);
            for (int i = 0; i < 8 && c.state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
            c.setEnabled(true);
            c.setManual(1, 3200);
            p.h.ticks(1);
            p.page->refresh();
            p.h.vr.settle();
            save(*p.page, "manual");
            EXPECT_EQ(p.cutLabels(), std::vector<std::string>{}) << name;
            c.restoreAuto();
            Page q;
            Localization::shared().setPreference(language);
            q.registration().current = {ServiceRegistration::UnitState::notInstalled,
                                        FanHelperProblem{FanHelperProblem::Kind::notInstalled, {}}};
            q.giveConsent();
            q.page->resize(size.width(), 900);
            q.page->hide();
            q.page->show();
            q.h.vr.settle();
            save(*q.page, "helper");
            EXPECT_EQ(q.cutLabels(), std::vector<std::string>{}) << name;
            Localization::shared().setPreference(Language::en);
        }
    }
}

}  // namespace
}  // namespace vtl

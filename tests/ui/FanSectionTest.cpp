// The fan page and its fan-control card over the simulated Mac, rendered offscreen in virtual
// time: what a person sees in each state of the controller and the helper, and what the
// card's controls do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Models/FanControlSpec.h"
#include "Models/FanStats.h"
#include "Models/Format.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "Views/Popover/Fan/FanControlCard.h"
#include "Views/Popover/Fan/FanGauge.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/PopoverView.h"
#include "core/FanControl/FakeFanHelper.h"
#include "platform/qt/PopoverWindow.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedServiceRegistration.h"
#include "platform/sim/SimulatedWorkspace.h"
#include "shared/FanControlConstants.h"
#include "shared/FanGiveUp.h"
#include "support/Scratch.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using Kind = SMCFanController::StateKind;
using namespace std::chrono_literals;

TEST(FanPageFormatters, GaugeFractionClampsAndNeedsASpan) {
    struct Case {
        int value, min, max;
        std::optional<double> out;
    };
    const Case cases[] = {
        {3600, 1200, 6000, 0.5}, {800, 1200, 6000, 0.0},           {7000, 1200, 6000, 1.0},
        {6000, 1200, 6000, 1.0}, {1500, 1500, 1500, std::nullopt}, {1500, 2000, 1500, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FanGauge::fraction(c.value, c.min, c.max), c.out) << c.value;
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

// The folder the fan controller keeps its audit log in: it finds it through XDG_DATA_HOME when
// it is made.
struct AuditFolder : testing::ScratchDir {
    AuditFolder() : ScratchDir("vtl-fanpage") { ::setenv("XDG_DATA_HOME", path.c_str(), 1); }
};

// The program's page over the simulated Mac; the audit log goes to a folder of the test's own,
// which goes only after the controller and its writer thread have.
struct Page {
    // `prepare` changes the simulated Mac before the page first reads it.
    explicit Page(const std::function<void(testing::Harness&)>& prepare = {}) {
        if (prepare) prepare(h);
        h.setPreferences([](DisplayPreferences& p) { p.showFan = true; });
        h.ticks(2);
        page = std::make_unique<FanSection>(*h.coordinator);
        page->resize(360, 1400);
        page->show();
        h.vr.settle();
    }
    ~Page() {
        page.reset();
        control().auditLog().flush();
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

    AuditFolder audit;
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
                  std::to_string(*stats.fans[i].currentRPM) + " RPM");
        EXPECT_EQ(card->findChild<QLabel*>("min")->text().toStdString(), std::to_string(*stats.fans[i].minRPM));
    }
    EXPECT_TRUE(p.shows("fanControlCard"));
}

// A fan whose mode fan control cannot write (beyond the keys it can name, or without a mode to
// hand it back to) keeps its card of readings and gets no target slider.
TEST(FanPage, AFanThatCannotBeSetIsShownWithoutASlider) {
    Page p([](testing::Harness& h) {
        dynamic_cast<sim::SimulatedSMCService&>(*h.vr.platform->smc).smc()->setKey("F1Md", "ui8 ", {0}, 1, 0x80);
    });
    p.giveConsent();
    p.click("fanControlTest");
    for (int i = 0; i < 8 && p.control().state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
    ASSERT_EQ(p.control().state().value().kind, Kind::ready);
    p.find<QCheckBox>("fanControlEnable")->click();
    p.h.vr.settle();
    EXPECT_TRUE(p.shows("fanCard1"));
    EXPECT_TRUE(p.shows("fanSlider0"));
    EXPECT_EQ(p.page->findChild<QWidget*>("fanSlider1"), nullptr);
}

// Fans that are all only to be shown (fan hubs without a mode to go back to): the page shows
// their readings and offers no fan control at all.
TEST(FanPage, WithNoFanThatCanBeSetTheCardIsNotOffered) {
    Page p([](testing::Harness& h) {
        auto& smc = *dynamic_cast<sim::SimulatedSMCService&>(*h.vr.platform->smc).smc();
        for (const char* key : {"F0Md", "F1Md"}) smc.setKey(key, "ui8 ", {0}, 1, 0x80);
    });
    EXPECT_TRUE(p.shows("fanCard0"));
    EXPECT_TRUE(p.shows("fanCard1"));
    EXPECT_FALSE(p.shows("fanControlCard"));
}

TEST(FanPage, WithoutFanSensorsItSaysTheKernelShowsNone) {
    // A machine whose hwmon chips have no fan inputs.
    testing::Harness h(std::filesystem::path(VTL_FIXTURES) / "sysroot-coretemp");
    h.ticks(2);
    FanSection page(*h.coordinator);
    page.resize(360, 600);
    page.show();
    h.vr.settle();
    auto* text = page.findChild<QLabel*>("fanPlaceholderText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisibleTo(&page));
    EXPECT_EQ(text->text().toStdString(), "The kernel shows no fan sensors on this computer.");
    EXPECT_FALSE(page.findChild<QWidget*>("fanControlCard") &&
                 page.findChild<QWidget*>("fanControlCard")->isVisibleTo(&page));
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
    // A screen reader hears which fan a slider sets.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Name), QStringLiteral("Fan 2"));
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

// Each problem of the helper, in each state of the card: the problem and its remedy are shown,
// the registration only where it can help, and neither the test nor the sliders while no helper
// can act.
TEST(FanPage, HelperProblemsShowWithTheirRemedyInEveryStateOfTheCard) {
    using I = FanHelperInstaller::State;
    using P = FanHelperProblem::Kind;
    using Unit = ServiceRegistration::UnitState;
    struct Helper {
        const char* name;
        // Through the registration, or (for what only a socket can tell) as the installer
        // publishes it.
        std::optional<ServiceRegistration::Status> unit;
        I state;
        std::optional<FanHelperProblem> detail;
        std::optional<std::string> problem, remedy;
        bool approval, install;
    };
    const std::string unit(FanControlConstants::helperUnitName);
    const Helper helpers[] = {
        {"answering", ServiceRegistration::Status{Unit::enabled, {}}, I::enabled, {}, {}, {}, false, false},
        {"not installed",
         ServiceRegistration::Status{Unit::notInstalled, FanHelperProblem{P::notInstalled, {}}},
         I::notRegistered,
         {},
         "The fan helper is not installed on this computer.",
         "Install the “vantorel” package, or run “sudo make install” in the Vantorel source folder.",
         false,
         false},
        {"not enabled", ServiceRegistration::Status{Unit::disabled, {}}, I::notRegistered, {}, {}, {}, false, true},
        {"failed",
         ServiceRegistration::Status{Unit::failed, FanHelperProblem{P::failedToStart, unit}},
         I::error,
         {},
         "The fan helper failed to start (journalctl -u " + unit + " tells why).",
         "Restart it with “sudo systemctl restart " + unit + "”.",
         false,
         false},
        {"needs approval", {}, I::requiresApproval, {}, {}, {}, true, false},
        {"stopped",
         {},
         I::error,
         FanHelperProblem{P::stopped, {}},
         "The fan helper is enabled but not running.",
         "Start it with “sudo systemctl start " + unit + "”.",
         false,
         false},
        {"not answering",
         {},
         I::error,
         FanHelperProblem{P::notAnswering, {}},
         "The fan helper is enabled but not answering.",
         "Restart it with “sudo systemctl restart " + unit + "”.",
         false,
         false},
        {"wrong owner",
         {},
         I::error,
         FanHelperProblem{P::wrongPeer, {}},
         "The fan helper's socket is not served by the system, so nothing is sent to it.",
         "Restart it with “sudo systemctl restart " + unit + "”.",
         false,
         false},
    };
    for (const auto& helper : helpers) {
        for (Kind cardState : {Kind::needsConsent, Kind::unverified, Kind::ready, Kind::blocked}) {
            Page p;
            auto& c = p.control();
            // The card's state first, while the helper answers.
            if (cardState != Kind::needsConsent) p.giveConsent();
            if (cardState == Kind::ready || cardState == Kind::blocked) {
                (void)c.verifyOnThisMac(0);
                for (int i = 0; i < 8 && c.state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
                c.setEnabled(true);
            }
            if (cardState == Kind::blocked) {
                auto& smc = *dynamic_cast<sim::SimulatedSMCService&>(*p.h.vr.platform->smc).smc();
                smc.setKeyFailing("F0Md", true);
                c.setManual(0, 3000);
            }
            p.h.vr.settle();
            auto& installer = *c.helperInstaller();
            if (helper.unit) {
                p.registration().current = *helper.unit;
                installer.refresh();
            } else {
                installer.detail.set(helper.detail);
                installer.state.send(helper.state);
            }
            p.h.vr.settle();
            const std::string where = fmt::format("{} / {}", helper.name, int(cardState));
            ASSERT_EQ(c.state().value().kind, cardState) << where;
            ASSERT_EQ(installer.state.value(), helper.state) << where;
            const bool answering = helper.state == I::enabled;
            EXPECT_EQ(p.shows("fanControlHelperDetail"), helper.problem.has_value()) << where;
            if (helper.problem) {
                EXPECT_EQ(p.text("fanControlHelperDetail"), *helper.problem) << where;
            }
            EXPECT_EQ(p.shows("fanControlHelperRemedy"), helper.remedy.has_value()) << where;
            if (helper.remedy) {
                EXPECT_EQ(p.text("fanControlHelperRemedy"), *helper.remedy) << where;
            }
            EXPECT_EQ(p.shows("fanControlApprovalNeeded"), helper.approval) << where;
            EXPECT_EQ(p.shows("fanControlInstall"), helper.install) << where;
            EXPECT_EQ(p.shows("fanControlTest"), answering && cardState == Kind::unverified) << where;
            EXPECT_EQ(p.shows("fanControlEnable"), answering && cardState == Kind::ready) << where;
            EXPECT_EQ(p.shows("fanSlider0"), answering && cardState == Kind::ready) << where;
            EXPECT_EQ(p.shows("fanControlConsent"), cardState == Kind::needsConsent) << where;
            EXPECT_EQ(p.shows("fanControlBlocked"), cardState == Kind::blocked) << where;
            // Nothing is said twice.
            std::vector<std::string> said;
            for (auto* l : p.find("fanControlCard")->findChildren<QLabel*>())
                if (l->isVisibleTo(p.page.get())) said.push_back(l->text().toStdString());
            for (const auto& text : {helper.problem, helper.remedy}) {
                if (text) {
                    EXPECT_EQ(std::count(said.begin(), said.end(), *text), 1) << where;
                }
            }
        }
    }
}

TEST(FanPage, AFailedRegistrationIsSaidOnceAndTheInstallationNamedInTheInterfaceLanguage) {
    Page p;
    using Problem = FanHelperProblem::Kind;
    p.registration().current = {ServiceRegistration::UnitState::disabled, {}};
    p.registration().registerFailure = FanHelperProblem{Problem::cancelled, {}};
    p.page->hide();  // the card refreshes the helper's state each time it comes on screen
    p.page->show();
    p.h.vr.settle();
    ASSERT_TRUE(p.shows("fanControlInstall"));
    p.click("fanControlInstall");
    EXPECT_EQ(p.registration().registerCalls, 1);
    ASSERT_TRUE(p.shows("fanControlLastError"));
    EXPECT_EQ(p.text("fanControlLastError"), "Authentication was cancelled.");

    // Not installed after all: the problem once, how to install it once, in German.
    Localization::shared().setPreference(Localization::Language::de);
    p.registration().current = {ServiceRegistration::UnitState::notInstalled,
                                FanHelperProblem{Problem::notInstalled, {}}};
    p.control().helperInstaller()->lastError.set(FanHelperProblem{Problem::notInstalled, {}});
    p.page->hide();
    p.page->show();
    p.h.vr.settle();
    EXPECT_FALSE(p.shows("fanControlInstall"));
    EXPECT_FALSE(p.shows("fanControlLastError"));
    EXPECT_EQ(p.text("fanControlHelperDetail"), "Der Lüfter-Hilfsdienst ist auf diesem Computer nicht installiert.");
    EXPECT_EQ(p.text("fanControlHelperRemedy"),
              "Installiere das Paket „vantorel“ oder führe im Quellordner von Vantorel „sudo make install“ aus.");
    Localization::shared().setPreference(Localization::Language::en);
}

TEST(FanPageFormatters, BlocksAreWordedFromTheCatalogueWithoutTheHelpersCodes) {
    using B = SMCFanController::Block;
    using S = SMCFanController::State;
    const std::string raw = "The fan helper refused F1Tg: resultError(130)";
    struct Case {
        S state;
        std::string en, de;
    };
    const Case cases[] = {
        {S::blocked(B::writeFailed, raw, 1),
         "The fan helper could not set fan 2 — the fans are back under automatic control.",
         "Der Lüfter-Hilfsdienst konnte Lüfter 2 nicht setzen – die Lüfter sind wieder in automatischer Steuerung."},
        {S::blocked(B::fanGivenUp, "The fan helper refused F0Md: Fan 0 returned to automatic: stalled", 0),
         "Fan 1 did not follow its setting and is back under automatic control.",
         "Lüfter 1 ist der Einstellung nicht gefolgt und wieder in automatischer Steuerung."},
        {S::blocked(B::otherFanStill, "The fan helper refused F0Tg: Fan 0 returned to automatic: fan 1 stands still", 0,
                    1),
         "Fan 2 stood still while fan 1 was under manual control — fan 1 is back under automatic control.",
         "Lüfter 2 blieb stehen, während Lüfter 1 manuell gesteuert wurde – Lüfter 1 ist wieder in automatischer "
         "Steuerung."},
        {S::blocked(B::connectionLost, std::string(SMCFanController::kConnectionLostMessage)),
         "The connection to the fan helper was lost — it returns the fans to automatic control.",
         "Die Verbindung zum Lüfter-Hilfsdienst ist abgebrochen – er gibt die Lüfter an die automatische Steuerung "
         "zurück."},
        {S::blocked(B::unreachable, std::string(SMCFanController::kUnreachableMessage)),
         "The fan helper could not be reached — the fans stay under automatic control.",
         "Der Lüfter-Hilfsdienst war nicht erreichbar – die Lüfter bleiben in automatischer Steuerung."},
        {S::blocked(B::refused, std::string(SMCFanController::kRefusedMessage)),
         "The system refused the fan write — fan control needs the fan helper.",
         "Das System hat das Setzen des Lüfters verweigert – die Lüftersteuerung braucht den Lüfter-Hilfsdienst."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanSection::blockedText(c.state), c.en);
        Localization::shared().setPreference(Localization::Language::de);
        EXPECT_EQ(FanSection::blockedText(c.state), c.de);
        Localization::shared().setPreference(Localization::Language::en);
    }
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
    EXPECT_EQ(p.text("fanControlBlocked"), FanSection::blockedText(c.state().value()));
    EXPECT_FALSE(p.shows("fanControlEnable"));
    EXPECT_TRUE(p.shows("fanControlBadge"));  // still verified on this computer
    smc.setKeyFailing("F0Md", false);
    p.page->hide();
    p.page->show();
    p.h.vr.settle();
    EXPECT_EQ(c.state().value().kind, Kind::ready);
    EXPECT_FALSE(p.shows("fanControlBlocked"));
    // No fan had left automatic control: manual control stays on.
    EXPECT_TRUE(p.find<QCheckBox>("fanControlEnable")->isChecked());
    EXPECT_TRUE(p.shows("fanSlider0"));
}

// By keys alone in the popover: a control the card replaces once it is pressed hands the
// keyboard to what stands in its place, not past the card to the page's tab. The consent
// gives way to the test; the test to the text that says it runs, which keeps the keyboard
// until the manual switch comes; a fan's Automatic to its slider.
TEST(FanPage, APressedControlThatGoesHandsTheKeyboardToWhatStandsInItsPlace) {
    Page p;
    p.page.reset();
    PopoverWindow window(PopoverView::frameSize(PopoverView::SurfaceKind::popover));
    auto* view = new PopoverView(*p.h.coordinator, PopoverSection::fan, PopoverView::SurfaceKind::popover, {});
    window.setContentView(view);
    window.show();
    QApplication::setActiveWindow(&window);
    p.h.vr.settle();
    const auto named = [&](const QString& name) {
        auto* w = view->findChild<QWidget*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    };
    auto* scroll = view->sectionBody()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The focused control's name, once it is in sight in the page.
    const auto focused = [&] {
        QWidget* w = QApplication::focusWidget();
        if (!w) return std::string("(none)");
        if (!scroll->isAncestorOf(w)) return w->objectName().toStdString();  // the tabs, the detach button
        const QRect at(scroll->viewport()->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size());
        if (!scroll->viewport()->rect().contains(at)) return w->objectName().toStdString() + " (out of sight)";
        return w->objectName().toStdString();
    };
    const auto space = [&](QWidget* on) {
        on->setFocus(Qt::TabFocusReason);
        QTest::keyClick(on, Qt::Key_Space);
        p.h.vr.settle();
    };

    space(named("fanControlConsent"));
    ASSERT_EQ(p.control().state().value().kind, Kind::unverified);
    EXPECT_EQ(focused(), "fanControlTest");
    space(named("fanControlTest"));
    ASSERT_EQ(p.control().state().value().kind, Kind::verifying);
    EXPECT_EQ(focused(), "fanControlVerifying");
    for (int i = 0; i < 8 && p.control().state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
    ASSERT_EQ(p.control().state().value().kind, Kind::ready);
    EXPECT_EQ(focused(), "fanControlEnable");

    // The switch stays; both fans forced. Each Automatic is named with the fan its block
    // shows, and hands the keyboard to its own fan's slider: the first fan's to the first
    // fan's, whose next arrow sets that fan and leaves the other as it was.
    space(named("fanControlEnable"));
    EXPECT_EQ(focused(), "fanControlEnable");
    const auto sliderOf = [&](int fan) {
        return named(QStringLiteral("fanSlider%1").arg(fan))->findChild<QSlider*>("slider");
    };
    const auto automaticOf = [&](int fan) {
        return named(QStringLiteral("fanSlider%1").arg(fan))->findChild<QPushButton*>("automatic");
    };
    for (int fan : {0, 1}) {
        QSlider* slider = sliderOf(fan);
        ASSERT_NE(slider, nullptr);
        slider->setSliderDown(true);
        slider->setValue(slider->minimum() + 700 + 300 * fan);
        slider->setSliderDown(false);
        p.h.vr.settle();
    }
    ASSERT_EQ(p.control().forcedTargets().value().size(), 2u);
    for (int fan : {0, 1}) {
        QPushButton* automatic = automaticOf(fan);
        ASSERT_TRUE(automatic->isVisibleTo(view));
        // The fan's title, as its block shows it first.
        QLabel* title = named(QStringLiteral("fanSlider%1").arg(fan))->findChildren<QLabel*>().value(0);
        ASSERT_NE(title, nullptr);
        const QString name = QAccessible::queryAccessibleInterface(automatic)->text(QAccessible::Name);
        EXPECT_TRUE(name.contains(title->text()) && name.contains(automatic->text()))
            << name.toStdString() << " / " << title->text().toStdString();
    }
    const int secondTarget = p.control().forcedTargets().value().at(1);
    space(automaticOf(0));
    EXPECT_FALSE(p.control().forcedTargets().value().contains(0));
    EXPECT_EQ(QApplication::focusWidget(), sliderOf(0));
    EXPECT_EQ(focused(), "slider");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    p.h.vr.exec.advance(std::chrono::seconds(1));
    p.h.vr.settle();
    EXPECT_TRUE(p.control().forcedTargets().value().contains(0));
    EXPECT_EQ(p.control().forcedTargets().value().at(1), secondTarget);

    // The last fan's Automatic: its own slider too, not back to the first fan's.
    space(automaticOf(1));
    EXPECT_FALSE(p.control().forcedTargets().value().contains(1));
    EXPECT_EQ(QApplication::focusWidget(), sliderOf(1));
    EXPECT_EQ(focused(), "slider");

    // Install is held off while its registration waits for the password: the keyboard stays on
    // the card, on the text that says what Install does.
    p.registration().current = {ServiceRegistration::UnitState::disabled, {}};
    auto& installer = *p.control().helperInstaller();
    installer.refresh();
    p.h.vr.settle();
    auto* install = named("fanControlInstall");
    ASSERT_TRUE(install->isVisibleTo(view));
    install->setFocus(Qt::TabFocusReason);
    installer.isRegistering.set(true);  // what its press does first
    p.h.vr.settle();
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(focused(), "fanControlHelperBody");
}

// Keys step a slider one small step at a time: the fan is set once they rest (half a second)
// or focus leaves the slider, never once per step.
TEST(FanPage, FortyArrowPressesMakeOneWrite) {
    Page p;
    auto& c = p.control();
    c.setConsentGiven(true);
    (void)c.verifyOnThisMac(0);
    for (int i = 0; i < 8 && c.state().value().kind == Kind::verifying; ++i) p.h.ticks(1);
    c.setEnabled(true);
    p.h.vr.settle();
    auto targetWrites = [&] {
        c.auditLog().flush();
        std::ifstream in(p.audit.path / "Vantorel" / "fan-audit.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("set-target") != std::string::npos;
        return n;
    };
    auto* slider = p.find("fanSlider0")->findChild<QSlider*>("slider");
    ASSERT_NE(slider, nullptr);
    const int start = slider->value();
    slider->setFocus();
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(slider, Qt::Key_Right);
        p.h.vr.exec.advance(std::chrono::milliseconds(100));  // a held key repeats faster than this
    }
    EXPECT_EQ(targetWrites(), 0);
    EXPECT_TRUE(c.forcedTargets().value().empty());
    p.h.vr.exec.advance(std::chrono::milliseconds(300));
    p.h.vr.settle();
    EXPECT_EQ(targetWrites(), 0);  // 0.4 s after the last key
    p.h.vr.exec.advance(std::chrono::milliseconds(100));
    p.h.vr.settle();
    EXPECT_EQ(targetWrites(), 1);
    ASSERT_EQ(c.forcedTargets().value().count(0), 1u);
    EXPECT_EQ(c.forcedTargets().value().at(0), c.clampTarget(start + 40 * slider->singleStep(), 0));

    // Focus moving on finishes an edit at once.
    QTest::keyClick(slider, Qt::Key_Left);
    slider->clearFocus();
    p.h.vr.settle();
    EXPECT_EQ(targetWrites(), 2);
    p.h.vr.exec.advance(std::chrono::seconds(1));
    p.h.vr.settle();
    EXPECT_EQ(targetWrites(), 2);
}

// The card over a helper reached through its socket (answered by hand), as on Linux, with two
// fans this model verified and manual control on.
struct HelperCard {
    // `lifecycle`: the controller hears sleep and wake, as outside a test host.
    // `forcedRecords`: what the helper's status lists under that name from the start.
    explicit HelperCard(bool lifecycle = false, std::optional<std::string> forcedRecords = std::nullopt) {
        helper.forcedRecords = std::move(forcedRecords);
        vr.platform->isTestHost = !lifecycle;
        auto& defaults = *vr.platform->defaults;
        defaults.set("fanControl.consent", true);
        defaults.set("fanControl.enabled", true);
        defaults.set("fanControl.spec", FanControlSpec::verified().toJSON());
        defaults.set("fanControl.verifiedModel", "Mac14,12");
        installer = std::make_shared<FanHelperInstaller>(
            vr.rt, static_cast<SimulatedServiceRegistration&>(*vr.platform->services), helper.connector());
        SMCFanController::Config config;
        config.auditLogPath = audit.path / "fan-audit.log";
        control = std::make_unique<SMCFanController>(vr.rt, *vr.platform, defaults, nullptr, installer, config);
        host.resize(360, 900);
        auto* layout = new QVBoxLayout(&host);
        card = new FanControlCard(vr.rt, *control, *installer);
        layout->addWidget(card);
        card->setFans({{0, 1500, std::nullopt, 1200, 5779}, {1, 1600, std::nullopt, 1200, 6241}});
        host.show();
        vr.settle();
    }
    ~HelperCard() {
        host.hide();
        vr.settle();
        control->auditLog().flush();
    }
    bool shows(const char* name) {
        auto* w = host.findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(&host);
    }
    std::string text(const char* name) {
        return host.findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    }
    QSlider* slider(int fan) {
        return host.findChild<QWidget*>(QString::fromStdString(fmt::format("fanSlider{}", fan)))
            ->findChild<QSlider*>("slider");
    }
    QWidget* block(int fan) {
        return host.findChild<QWidget*>(QString::fromStdString(fmt::format("fanSlider{}", fan)));
    }
    std::string targetLabel(int fan) { return block(fan)->findChild<QLabel*>("value")->text().toStdString(); }
    bool offersAutomatic(int fan) { return block(fan)->findChild<QPushButton*>("automatic")->isVisibleTo(&host); }
    QCheckBox* manualControl() { return host.findChild<QCheckBox*>("fanControlEnable"); }
    // The helper answers every write waiting, as the daemon would.
    void answerAsDaemon() {
        while (!helper.pending.empty()) helper.replyAsDaemon();
        vr.settle();
    }
    // A person drags the slider and lets go.
    void slide(int fan, int rpm) {
        slider(fan)->setSliderDown(true);
        slider(fan)->setValue(rpm);
        slider(fan)->setSliderDown(false);
        vr.settle();
    }
    // Every label the card shows that names this number.
    std::vector<std::string> shownWith(const std::string& number) {
        std::vector<std::string> out;
        for (auto* l : host.findChildren<QLabel*>())
            if (l->isVisibleTo(&host) && l->text().toStdString().find(number) != std::string::npos)
                out.push_back(l->text().toStdString());
        return out;
    }

    AuditFolder audit;
    testing::VirtualRuntime vr;
    test::FakeFanHelper helper;
    std::shared_ptr<FanHelperInstaller> installer;
    std::unique_ptr<SMCFanController> control;
    QWidget host;
    FanControlCard* card = nullptr;
};

// The fans' read stops while fan 1 is held at 2000 RPM, and the page hands the card the fans
// with their speeds unknown: the card writes nothing, still names the target this program set,
// names none for the automatic fan, and leaves that fan's thumb where it stood (not at the
// bottom of its range); a press on it without a move sets what it shows.
TEST(FanPage, AReadingThatStoppedMakesTheCardWriteNothingAndMoveNoThumb) {
    HelperCard c;
    c.slide(0, 2000);
    c.answerAsDaemon();
    ASSERT_EQ(c.targetLabel(0), "Target RPM: 2000 RPM");
    const std::vector<FanReading> read = {{0, 1980, 2000, 1200, 5779, true}, {1, 1600, std::nullopt, 1200, 6241, true}};
    c.card->setFans(read);
    c.vr.settle();
    ASSERT_EQ(c.slider(1)->value(), 1600);
    ASSERT_TRUE(c.helper.pending.empty());

    c.card->setFans(FanStats{read, {}}.withSpeedsUnknown().fans);
    c.vr.settle();
    EXPECT_TRUE(c.helper.pending.empty()) << "a reading that stopped sets no fan";
    EXPECT_EQ(c.targetLabel(0), "Target RPM: 2000 RPM");
    EXPECT_EQ(c.slider(0)->value(), 2000);
    EXPECT_EQ(c.targetLabel(1), "Target RPM: \u2014");
    EXPECT_EQ(c.slider(1)->value(), 1600);
    EXPECT_TRUE(c.offersAutomatic(0));

    c.slider(1)->setSliderDown(true);
    c.slider(1)->setSliderDown(false);
    c.vr.settle();
    c.answerAsDaemon();
    EXPECT_EQ(c.targetLabel(1), "Target RPM: 1600 RPM");
}

// The helper is stopped (SIGSTOP) while a fan is held at 2000 RPM and the slider goes to 2300:
// within the deadline the card says, in German, that the helper is not answering, and at no
// time names 2300 as the target; once the helper runs again the card comes back on its own.
TEST(FanPage, AStoppedHelperIsNamedAndNoUnansweredTargetIsShown) {
    HelperCard c;
    Localization::shared().setPreference(Localization::Language::de);
    ASSERT_TRUE(c.shows("fanSlider0"));
    c.slide(0, 2000);
    EXPECT_EQ(c.targetLabel(0), "Ziel-Drehzahl: \u2014");  // sent, not yet made
    while (!c.helper.pending.empty()) c.helper.reply(true);
    c.vr.settle();
    EXPECT_EQ(c.targetLabel(0), "Ziel-Drehzahl: 2000 RPM");

    c.helper.stopped = true;
    c.slide(0, 2300);
    EXPECT_EQ(c.slider(0)->value(), 2300);  // the thumb stays where it was let go
    EXPECT_EQ(c.targetLabel(0), "Ziel-Drehzahl: 2000 RPM");
    c.vr.exec.advance(FanHelperInstaller::kRequestDeadline);
    c.vr.settle();
    ASSERT_TRUE(c.shows("fanControlHelperDetail"));
    EXPECT_EQ(c.text("fanControlHelperDetail"), "Der Lüfter-Hilfsdienst ist eingeschaltet, antwortet aber nicht.");
    EXPECT_TRUE(c.shows("fanControlHelperRemedy"));
    EXPECT_FALSE(c.shows("fanControlBlocked"));  // the same words once
    EXPECT_FALSE(c.shows("fanControlEnable"));
    EXPECT_EQ(c.shownWith("2300"), std::vector<std::string>{});

    c.helper.resume();
    c.vr.settle();
    EXPECT_FALSE(c.shows("fanControlHelperDetail"));
    // The fans went back to automatic control, and manual control with them.
    ASSERT_TRUE(c.shows("fanControlEnable"));
    EXPECT_FALSE(c.manualControl()->isChecked());
    EXPECT_FALSE(c.shows("fanSlider0"));
    c.manualControl()->click();
    c.vr.settle();
    ASSERT_TRUE(c.shows("fanSlider0"));
    EXPECT_EQ(c.targetLabel(0), "Ziel-Drehzahl: \u2014");
    EXPECT_FALSE(c.offersAutomatic(0));
    EXPECT_EQ(c.shownWith("2300"), std::vector<std::string>{});
    Localization::shared().setPreference(Localization::Language::en);
}

// The helper holds fan 1 and then hands it back because fan 2 of its chip stood still (its pwm
// turns that fan): the next renewal is refused in the helper's words, and the card says in
// German which fan stood still and which went back, with no slider left to move.
TEST(FanPage, AFanHandedBackBecauseAnotherStoodStillIsNamedWithBoth) {
    HelperCard c;
    Localization::shared().setPreference(Localization::Language::de);
    c.slide(0, 2000);
    while (!c.helper.pending.empty()) c.helper.reply(true);
    c.vr.settle();
    ASSERT_EQ(c.control->forcedTargets().value().count(0), 1u);
    for (int i = 0; i < 60 && c.helper.pending.empty(); ++i) {
        c.vr.exec.advance(1s);
        c.vr.settle();
    }
    ASSERT_FALSE(c.helper.pending.empty()) << "no renewal";
    c.helper.reply(false, fangiveup::refusal(0, fangiveup::otherFanStill(1, 0)));
    while (!c.helper.pending.empty()) c.helper.reply(true);
    c.vr.settle();
    ASSERT_TRUE(c.shows("fanControlBlocked"));
    EXPECT_EQ(c.text("fanControlBlocked"),
              "Lüfter 2 blieb stehen, während Lüfter 1 manuell gesteuert wurde – Lüfter 1 ist wieder in automatischer "
              "Steuerung.");
    EXPECT_FALSE(c.shows("fanSlider0"));
    Localization::shared().setPreference(Localization::Language::en);
}

// A helper that is not running, then started while the card is on screen: the card shows the
// controls within a look or two, however long it was away; a hidden card looks no more.
TEST(FanPage, TheCardFollowsAHelperThatComesBack) {
    HelperCard c;
    c.helper.dropConnection();
    c.helper.listening = false;
    c.vr.settle();
    for (int i = 0; i <= FanHelperInstaller::kReconnectAttempts; ++i) {
        c.vr.exec.advance(FanHelperInstaller::kReconnectDelay);
        c.vr.settle();
    }
    ASSERT_TRUE(c.shows("fanControlHelperDetail"));
    EXPECT_EQ(c.text("fanControlHelperDetail"), "The fan helper is enabled but not running.");
    c.vr.exec.advance(60s);
    c.vr.settle();
    c.helper.listening = true;
    c.vr.exec.advance(FanHelperInstaller::kFollowInterval);
    c.vr.settle();
    EXPECT_FALSE(c.shows("fanControlHelperDetail"));
    EXPECT_TRUE(c.shows("fanSlider0"));

    c.helper.dropConnection();
    c.helper.listening = false;
    c.vr.settle();
    c.host.hide();
    c.vr.exec.advance(60s);
    const auto looked = c.helper.connects;
    c.helper.listening = true;
    c.vr.exec.advance(60s);
    EXPECT_EQ(c.helper.connects, looked);
}

// Fan 1 is held at 2000 RPM when its mode file starts to refuse writes; then the user hands it
// back (its Automatic button, or manual control switched off, in German). The helper keeps it
// forced and keeps trying: the card says so, shows fan 1 under manual control without a target
// it holds or a button that would only ask again, and never that the fans are back under
// automatic control. Once the helper's status no longer lists the fan, the card shows it
// automatic.
TEST(FanPage, AFailedHandBackShowsTheFanStillForcedUntilTheHelperReturnsIt) {
    using Language = Localization::Language;
    struct Case {
        bool switchOff;
        Language language;
        std::string stillForced, target, noTarget;
    };
    const Case cases[] = {
        {false, Language::en,
         "The fan helper could not return fan 1 to automatic control \u2014 it is still under manual control, and the "
         "helper keeps trying.",
         "Target RPM: 2000 RPM", "Target RPM: \u2014"},
        {true, Language::de,
         "Der Lüfter-Hilfsdienst konnte Lüfter 1 nicht an die automatische Steuerung zurückgeben \u2013 er wird weiter "
         "manuell gesteuert, und der Hilfsdienst versucht es weiter.",
         "Ziel-Drehzahl: 2000 RPM", "Ziel-Drehzahl: \u2014"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.switchOff ? "manual control off" : "Automatic");
        HelperCard c;
        Localization::shared().setPreference(tc.language);
        c.slide(0, 2000);
        c.answerAsDaemon();
        ASSERT_EQ(c.targetLabel(0), tc.target);
        c.helper.refusing = {0};
        if (tc.switchOff) {
            c.manualControl()->click();
        } else {
            QTest::mouseClick(c.block(0)->findChild<QPushButton*>("automatic"), Qt::LeftButton);
        }
        c.vr.settle();
        c.answerAsDaemon();
        ASSERT_EQ(c.helper.forced, std::set<int>{0});
        ASSERT_TRUE(c.shows("fanControlStillForced"));
        EXPECT_EQ(c.text("fanControlStillForced"), tc.stillForced);
        EXPECT_FALSE(c.shows("fanControlBlocked"));
        EXPECT_EQ(c.manualControl()->isChecked(), !tc.switchOff);
        ASSERT_TRUE(c.shows("fanSlider0"));
        EXPECT_EQ(c.targetLabel(0), tc.noTarget);
        EXPECT_FALSE(c.offersAutomatic(0));
        // With manual control off only the fan still forced is shown.
        EXPECT_EQ(c.shows("fanSlider1"), !tc.switchOff);
        c.vr.exec.advance(20s);
        c.vr.settle();
        EXPECT_TRUE(c.shows("fanControlStillForced"));

        c.helper.acceptWrites(0);
        c.vr.exec.advance(1s);
        c.vr.settle();
        EXPECT_FALSE(c.shows("fanControlStillForced"));
        EXPECT_FALSE(c.shows("fanControlBlocked"));
        EXPECT_EQ(c.control->state().value().kind, Kind::ready);
        EXPECT_EQ(c.manualControl()->isChecked(), !tc.switchOff);
        EXPECT_EQ(c.shows("fanSlider0"), !tc.switchOff);
        if (!tc.switchOff) {
            EXPECT_EQ(c.targetLabel(0), tc.noTarget);
            EXPECT_FALSE(c.offersAutomatic(0));
        }
        Localization::shared().setPreference(Language::en);
    }
}

// The helper holds fan 2 (its mode file refuses writes) and records of a fan it cannot place
// now (its chip reloaded without a device): the mode's and the chip's target beside it. The
// card names both as still under manual control, the record's fan by its chip and attribute,
// once; the fan's sentence goes when the helper hands it back, the record's when the status no
// longer lists it.
TEST(FanPage, ARecordTheHelperCannotPlaceIsShownStillForcedUntilItsStatusDropsIt) {
    using Language = Localization::Language;
    const std::string chip = "device_sys_devices_virtual_hwmon_hwmon4_it87_";
    struct Case {
        Language language;
        const char* tag;
        std::string fan, record;
    };
    const Case cases[] = {
        {Language::en, "en",
         "The fan helper could not return fan 2 to automatic control \u2014 it is still under manual control, and the "
         "helper keeps trying.",
         "The fan helper could not return a fan it controlled before a driver changed (it87 pwm1) to automatic "
         "control \u2014 it is still under manual control, and the helper keeps trying."},
        {Language::de, "de",
         "Der Lüfter-Hilfsdienst konnte Lüfter 2 nicht an die automatische Steuerung zurückgeben \u2013 er wird weiter "
         "manuell gesteuert, und der Hilfsdienst versucht es weiter.",
         "Der Lüfter-Hilfsdienst konnte einen Lüfter, den er vor einem Treiberwechsel gesteuert hat (it87 pwm1), nicht "
         "an die automatische Steuerung zurückgeben \u2013 er wird weiter manuell gesteuert, und der Hilfsdienst "
         "versucht es weiter."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.tag);
        Localization::shared().setPreference(tc.language);
        HelperCard c(false, chip + "pwm1_enable," + chip + "fan1_target");
        c.helper.forced = c.helper.refusing = {1};
        c.vr.exec.advance(1s);
        c.vr.settle();
        ASSERT_TRUE(c.shows("fanControlStillForced"));
        EXPECT_EQ(c.text("fanControlStillForced"), tc.fan + "\n" + tc.record);
        EXPECT_FALSE(c.shows("fanControlBlocked"));
        // Laid out as the event loop would before it paints.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        const auto file =
            std::filesystem::path(VTL_BINARY_DIR) / fmt::format("fan-card-record-still-forced-{}.png", tc.tag);
        EXPECT_TRUE(c.host.grab().save(QString::fromStdString(file.string())));
        c.vr.exec.advance(20s);
        c.vr.settle();
        EXPECT_EQ(c.text("fanControlStillForced"), tc.fan + "\n" + tc.record);

        // The fan handed back, the record alone: no fan under manual control by number.
        c.helper.acceptWrites(1);
        c.vr.exec.advance(1s);
        c.vr.settle();
        ASSERT_TRUE(c.shows("fanControlStillForced"));
        EXPECT_EQ(c.text("fanControlStillForced"), tc.record);
        EXPECT_EQ(c.control->state().value().kind, Kind::ready);
        c.helper.forcedRecords = "";
        c.vr.exec.advance(1s);
        c.vr.settle();
        EXPECT_FALSE(c.shows("fanControlStillForced"));
        EXPECT_TRUE(c.control->stillForcedRecords().value().empty());
        Localization::shared().setPreference(Language::en);
    }
}

// A fan held at 2000 RPM, then the machine wakes from sleep, or the helper is killed and
// started again: the fans are automatic, and the card says so: manual control is off, no
// target is named, and a fan that stands still in automatic mode (0 RPM under a slider that
// starts at 500) has no target of 0 RPM. A helper whose start could not hand the fan back
// (its mode file refusing writes) names it still forced.
TEST(FanPage, AfterAWakeOrAHelperRestartTheCardShowsWhatTheHelperReports) {
    enum class Ending { wake, restart, restartRefused };
    for (Ending ending : {Ending::wake, Ending::restart, Ending::restartRefused}) {
        SCOPED_TRACE(int(ending));
        HelperCard c(/*lifecycle=*/true);
        c.slide(0, 2000);
        c.answerAsDaemon();
        ASSERT_EQ(c.targetLabel(0), "Target RPM: 2000 RPM");
        if (ending == Ending::wake) {
            static_cast<SimulatedWorkspace&>(*c.vr.platform->workspace).postDidWake();
            c.vr.settle();
            c.answerAsDaemon();
        } else {
            if (ending == Ending::restartRefused) c.helper.refusing = {0};
            c.helper.restart();
            c.vr.exec.advance(2s);
            c.vr.settle();
        }
        // The fan stands still in its automatic mode.
        c.card->setFans({{0, 0, std::nullopt, 500, 5779}, {1, 1600, std::nullopt, 1200, 6241}});
        c.vr.settle();
        ASSERT_TRUE(c.shows("fanControlEnable"));
        EXPECT_FALSE(c.manualControl()->isChecked());
        EXPECT_FALSE(c.shows("fanControlBlocked"));
        if (ending == Ending::restartRefused) {
            ASSERT_TRUE(c.shows("fanControlStillForced"));
            EXPECT_TRUE(c.shows("fanSlider0"));
            EXPECT_EQ(c.targetLabel(0), "Target RPM: \u2014");
            EXPECT_FALSE(c.shows("fanSlider1"));
            continue;
        }
        EXPECT_FALSE(c.shows("fanControlStillForced"));
        EXPECT_FALSE(c.shows("fanSlider0"));
        EXPECT_EQ(c.helper.forced, std::set<int>{});
        c.manualControl()->click();
        c.vr.settle();
        ASSERT_TRUE(c.shows("fanSlider0"));
        EXPECT_EQ(c.slider(0)->minimum(), 500);
        EXPECT_EQ(c.targetLabel(0), "Target RPM: \u2014");
        EXPECT_EQ(c.targetLabel(1), "Target RPM: \u2014");
        EXPECT_FALSE(c.offersAutomatic(0));
        EXPECT_EQ(c.shownWith("0 RPM"), std::vector<std::string>{});
    }
}

// Fans without limits give no load: the summary shows the dash, not 0 %.
TEST(FanPage, AnUnknownLoadIsTheDash) {
    Page p([](testing::Harness& h) {
        auto& smc = *dynamic_cast<sim::SimulatedSMCService&>(*h.vr.platform->smc).smc();
        for (const char* key : {"F0Mn", "F1Mn"}) smc.removeKey(key);
    });
    ASSERT_FALSE(p.h.coordinator->fan().latest.value().averageLoad());
    EXPECT_EQ(p.text("fanLoad"), "\u2014");
    EXPECT_EQ(p.text("fanMaxRPM"), std::to_string(*p.h.coordinator->fan().latest.value().maxRPM()));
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
                QImageWriter writer(file);
                EXPECT_TRUE(writer.write(w.grab().toImage()))
                    << file.toStdString() << ": " << writer.errorString().toStdString();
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

#pragma once
// One offscreen QApplication for the whole UI test program, and a coordinator over the
// simulated Mac in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "Views/PaintThreads.h"
#include "Views/VTLTheme.h"
#include "platform/sim/SimulatedPowerState.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"

namespace vtl::testing {

inline QApplication& qtApp() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "vantorel_ui_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        VTLTheme::install(*a);
        limitPaintThreads();
        return a;
    }();
    return *app;
}

// The step of a wait on a real event loop (waitFor): the loop runs for a moment.
inline void runEventsBriefly() {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
}

// The union of the regions a widget is asked to paint while this watches it.
class PaintedRegion : public QObject {
  public:
    explicit PaintedRegion(QWidget& widget) { widget.installEventFilter(this); }
    const QRegion& region() const { return region_; }
    void clear() { region_ = QRegion(); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) region_ += static_cast<QPaintEvent*>(e)->region();
        return false;
    }

  private:
    QRegion region_;
};

// A runtime in virtual time with the simulated Mac; the settings store is in memory.
struct VirtualRuntime : TestRuntime {
    VirtualRuntime() {
        qtApp();
        platform = makeSimulatedMac(rt);
        platform->isTestHost = true;
    }
    SimulatedPowerState& power() { return dynamic_cast<SimulatedPowerState&>(*platform->powerState); }
    // Runs posted work and Qt's queued events until both are quiet.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            if (exec.runUntilIdle() == 0) break;
        }
        QCoreApplication::processEvents();
    }

    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<Platform> platform;
};

// The language the environment gives the process (LANG alone: LANGUAGE, LC_ALL and
// LC_MESSAGES unset) for as long as this lives; the shared localization reads it again, and
// again once the environment is given back.
class SystemLanguage {
  public:
    explicit SystemLanguage(const char* lang) {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const char* value = std::getenv(kNames[i]);
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(kNames[i]);
        }
        ::setenv("LANG", lang, 1);
        reread();
    }
    ~SystemLanguage() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
        reread();
    }
    SystemLanguage(const SystemLanguage&) = delete;
    SystemLanguage& operator=(const SystemLanguage&) = delete;

  private:
    static constexpr std::array<const char*, 4> kNames = {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"};
    // The system is read when the preference becomes automatic.
    static void reread() {
        Localization& l10n = Localization::shared();
        const Localization::Language keep = l10n.preference().value();
        using L = Localization::Language;
        l10n.setPreference(keep == L::auto_ ? L::en : L::auto_);
        l10n.setPreference(keep);
    }
    std::array<std::optional<std::string>, 4> saved_;
};

}  // namespace vtl::testing

#pragma once
// One offscreen QApplication for the whole UI test program, and a coordinator over the
// simulated Mac in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QTimer>
#include <QWidget>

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

// Types `text` into `widget` key by key, as a person would. QTest::keyClicks takes ASCII alone
// and aborts on any other letter, which a path may hold (a build folder in "/home/josé/").
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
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

}  // namespace vtl::testing

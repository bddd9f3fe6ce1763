#include "Controllers/AppDelegate.h"

#include <sys/utsname.h>

#include <QApplication>

#include "Controllers/MenuBarController.h"
#include "Services/System/UpdaterService.h"
#include "platform/qt/ToolkitSettings.h"

namespace vtl {

AppDelegate::AppDelegate(Runtime& rt, Platform& platform)
    : rt_(rt), platform_(platform), log_(rt.log.category("app")) {}

AppDelegate::~AppDelegate() { UpdaterService::releaseShared(); }

std::string AppDelegate::systemDescription() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown machine, Linux";
    std::string machine = u.machine;
    if (machine == "x86_64")
        machine = "x86-64";
    else if (machine == "aarch64")
        machine = "ARM64";
    std::string release = u.release;
    if (auto dash = release.find('-'); dash != std::string::npos) release.resize(dash);
    return fmt::format("{}, {} {}", machine, u.sysname, release);
}

void AppDelegate::applicationDidFinishLaunching() {
    // An accessory program: no taskbar entry and no window of its own (the status item is a
    // tool window), and closing a window never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    log_.info("Vantorel launching ({})", systemDescription());
    // Before any dialog of the toolkit's can open and keep its state where the gate would not.
    ToolkitSettings::keepWhereTheGateAllows(rt_);
    activity_ = Activity{kActivityOptions, "Live Menu Bar Updates"};
    menuBarController_ = std::make_unique<MenuBarController>(rt_, platform_);
    QObject::connect(menuBarController_.get(), &MenuBarController::terminateRequested, qApp,
                     [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    (void)UpdaterService::shared(rt_, platform_);
}

void AppDelegate::applicationShouldTerminate() {
    if (menuBarController_) menuBarController_->prepareForTermination();
}

void AppDelegate::applicationShouldHandleReopen() {
    log_.info("Started again: showing the popover, or the language picker while it asks");
    if (menuBarController_) menuBarController_->reopen();
}

void AppDelegate::terminate() {
    applicationShouldTerminate();
    // Ends every event loop, also a dialog's, and no window can refuse it (the first-run
    // picker refuses to close): once sampling has stopped, the program ends.
    QCoreApplication::exit(0);
}

void AppDelegate::applicationWillTerminate() {
    // Fans forced by the user go back to automatic control before the program ends.
    if (menuBarController_) menuBarController_->coordinator().fanControl().applicationWillTerminate();
    activity_.reset();
    log_.info("Vantorel terminating");
}

}  // namespace vtl

#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"

namespace vtl {

class MenuBarController;

// The application's delegate: builds everything once launching has finished and keeps it for
// the life of the process.
class AppDelegate {
  public:
    // The token of the activity begun at launch. Nothing on this system throttles a background
    // program's timers, so the activity is only a record of what was asked for.
    struct Activity {
        std::uint64_t options = 0;
        std::string reason;
    };
    static constexpr std::uint64_t kActivityOptions = 0xEFFFFF;

    AppDelegate(Runtime& rt, Platform& platform);
    ~AppDelegate();

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // Stops sampling as the quit item does. Nothing to do before launch has finished.
    void applicationShouldTerminate();
    // The program was started again while it runs: the running one shows its popover.
    void applicationShouldHandleReopen();
    // A termination signal arrived: stop sampling and end the event loop with status 0,
    // whatever window is open.
    void terminate();

    MenuBarController* menuBarController() const { return menuBarController_.get(); }
    const std::optional<Activity>& activity() const { return activity_; }

    // "x86-64, Linux 6.1.0": the machine and the system's version, for the launch line.
    static std::string systemDescription();

  private:
    Runtime& rt_;
    Platform& platform_;
    Logger log_;
    std::unique_ptr<MenuBarController> menuBarController_;
    std::optional<Activity> activity_;
};

}  // namespace vtl

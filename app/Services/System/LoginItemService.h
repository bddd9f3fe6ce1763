#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Runtime.h"
#include "platform/async/OwnThreadCall.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/WriterThread.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Registers the program to start at login and publishes whether it is registered, as the
// system reports it afterwards. The entry lives in the user's home folder, which may sit on a
// slow or hung file system: it is written, removed and read again on the service's own writer
// thread, in the order asked, and the outcome is published on the main thread. Its status at
// start is read on a thread of its own, which no change and no quit waits for: until it is back
// the switch shows the entry as not registered. A change asked for meanwhile reads the status
// again, and that outcome stands. A read that took kReadWithin or more is said in the log once,
// when it comes back, when a change overtakes it, or at the end if it never came. Main thread
// only; the settings page's switch drives it.
class LoginItemService {
  public:
    static constexpr Duration kReadWithin = std::chrono::seconds(2);

    LoginItemService(Runtime& rt, Platform& platform);
    LoginItemService(Runtime& rt, std::shared_ptr<LoginItem> item);
    ~LoginItemService();

    Published<bool> isEnabled{false};
    // The description of the last failed change; absent after a successful one.
    Published<std::optional<std::string>> lastError;

    // Registers (true) or unregisters (false), then reads the status again, off the main
    // thread; `done` runs on the main thread once the outcome is published. Raises nothing.
    void setEnabled(bool enabled, std::function<void()> done = {});
    // The state last asked for, while a change is under way: what a switch shows meanwhile.
    std::optional<bool> changingTo() const { return pending_ > 0 ? std::optional<bool>(asked_) : std::nullopt; }
    // Returns once every change asked for before the call is made and its outcome posted to
    // the main executor.
    void flush() { writer_.flush(); }

  private:
    struct Outcome {
        bool enabled = false;
        std::optional<std::string> error;
    };
    void apply(const Outcome& outcome);
    // The read at start is over for this service (back, overtaken by a change, or left at the
    // end): says so, with `what` ended it, if it took kReadWithin or more.
    void endStartRead(const char* what);
    // A change or the end lets go of the read at start, if it is out: one that has come back,
    // with nothing to change, was held by nothing and is not said.
    void leaveStartRead(const char* what);

    Executor& main_;
    const Clock& clock_;
    std::shared_ptr<LoginItem> item_;
    Logger log_;
    bool asked_ = false;
    int pending_ = 0;
    SelfAnchor<LoginItemService> self_{this};
    // The status read at start, while it is out and no change has been asked for.
    std::unique_ptr<OwnThreadCall<LoginItem::Status>> startRead_;
    TimePoint startReadBegan_;
    // Last: going, it waits for the change under way, whose outcome then finds no service.
    WriterThread writer_;
};

}  // namespace vtl

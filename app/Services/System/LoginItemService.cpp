#include "Services/System/LoginItemService.h"

#include <stdexcept>

#include "platform/Platform.h"

namespace vtl {

LoginItemService::LoginItemService(Runtime& rt, Platform& platform) : LoginItemService(rt, platform.loginItem) {}

LoginItemService::LoginItemService(Runtime& rt, std::shared_ptr<LoginItem> item)
    : main_(rt.main),
      clock_(rt.clock),
      item_(std::move(item)),
      log_(rt.log.category("LoginItemService")),
      startReadBegan_(rt.clock.continuousNow()) {
    // The read holds the item, so that a read a hung disk lets go only at the program's end
    // still finds it.
    startRead_ = std::make_unique<OwnThreadCall<LoginItem::Status>>([item = item_] { return item->status(); });
    // Only an entry that is there changes what the switch shows; one that is not costs the main
    // thread nothing.
    startRead_->whenDone(
        main_,
        [this, weak = self_.weak()](LoginItem::Status status) {
            if (!weak.get() || !startRead_) return;  // a change since has the newer outcome
            endStartRead("the read came back");
            isEnabled.set(status == LoginItem::Status::enabled);
        },
        [](const LoginItem::Status& status) { return status == LoginItem::Status::enabled; });
}

LoginItemService::~LoginItemService() { leaveStartRead("the program ended without it"); }

void LoginItemService::leaveStartRead(const char* what) {
    if (!startRead_) return;
    if (startRead_->waitFor(Duration::zero()))
        startRead_.reset();
    else
        endStartRead(what);
}

void LoginItemService::endStartRead(const char* what) {
    const Duration took = clock_.continuousNow() - startReadBegan_;
    startRead_.reset();
    if (took < kReadWithin) return;
    log_.error(
        "Whether the program starts at login could not be read within {:g} s (its disk does not answer): {} "
        "after {:.0f} s; it showed as not registered until then",
        toSeconds(kReadWithin), what, toSeconds(took));
}

void LoginItemService::setEnabled(bool enabled, std::function<void()> done) {
    // The change reads the status again after it: the read at start is older.
    leaveStartRead("a change overtook it");
    asked_ = enabled;
    ++pending_;
    writer_.submit([enabled, &item = *item_, &main = main_, weak = self_.weak(), done = std::move(done)] {
        Outcome outcome;
        try {
            if (enabled)
                item.registerItem();
            else
                item.unregisterItem();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        outcome.enabled = item.status() == LoginItem::Status::enabled;
        main.post([weak, outcome, done] {
            auto* self = weak.get();
            if (!self) return;
            self->apply(outcome);
            if (done) done();
        });
    });
}

void LoginItemService::apply(const Outcome& outcome) {
    --pending_;
    if (outcome.error) log_.error("Login item toggle failed: {}", *outcome.error);
    lastError.set(outcome.error);
    isEnabled.set(outcome.enabled);
}

}  // namespace vtl

#include "Services/System/LoginItemService.h"

#include <stdexcept>

#include "platform/Platform.h"

namespace vtl {

LoginItemService::LoginItemService(Runtime& rt, Platform& platform) : LoginItemService(rt, platform.loginItem) {}

LoginItemService::LoginItemService(Runtime& rt, std::shared_ptr<LoginItem> item)
    : main_(rt.main), item_(std::move(item)), log_(rt.log.category("LoginItemService")) {
    // The read holds the item, so that a read a hung disk lets go only at the program's end
    // still finds it.
    startRead_ = std::make_unique<OwnThreadCall<LoginItem::Status>>([item = item_] { return item->status(); });
    startRead_->whenDone(main_, [this, weak = self_.weak()](LoginItem::Status status) {
        if (!weak.get() || !startRead_) return;  // a change since has the newer outcome
        startRead_.reset();
        isEnabled.set(status == LoginItem::Status::enabled);
    });
    main_.postAfter(kReadWithin, [this, weak = self_.weak()] {
        if (!weak.get() || !startRead_) return;
        log_.error(
            "Whether the program starts at login could not be read within {:g} s (its disk does not "
            "answer); it shows as not registered until the read is back",
            toSeconds(kReadWithin));
    });
}

void LoginItemService::setEnabled(bool enabled, std::function<void()> done) {
    // The change reads the status again after it: the read at start is older.
    startRead_.reset();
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

#include "Services/System/LoginItemService.h"

#include <stdexcept>

#include "platform/Platform.h"

namespace vtl {

LoginItemService::LoginItemService(Runtime& rt, Platform& platform) : LoginItemService(rt, *platform.loginItem) {}

LoginItemService::LoginItemService(Runtime& rt, LoginItem& item)
    : main_(rt.main), item_(item), log_(rt.log.category("LoginItemService")) {
    isEnabled.set(item_.status() == LoginItem::Status::enabled);
}

void LoginItemService::setEnabled(bool enabled, std::function<void()> done) {
    asked_ = enabled;
    ++pending_;
    writer_.submit([enabled, &item = item_, &main = main_, weak = self_.weak(), done = std::move(done)] {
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

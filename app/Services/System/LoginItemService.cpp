#include "Services/System/LoginItemService.h"

#include <stdexcept>

#include "platform/Platform.h"

namespace vtl {

LoginItemService::LoginItemService(Runtime& rt, Platform& platform) : LoginItemService(rt, *platform.loginItem) {}

LoginItemService::LoginItemService(Runtime& rt, LoginItem& item)
    : item_(item), log_(rt.log.category("LoginItemService")) {
    isEnabled.set(item_.status() == LoginItem::Status::enabled);
}

void LoginItemService::setEnabled(bool enabled) {
    try {
        if (enabled)
            item_.registerItem();
        else
            item_.unregisterItem();
        lastError.set(std::nullopt);
    } catch (const std::exception& e) {
        lastError.set(std::string(e.what()));
        log_.error("Login item toggle failed: {}", e.what());
    }
    isEnabled.set(item_.status() == LoginItem::Status::enabled);
}

}  // namespace vtl

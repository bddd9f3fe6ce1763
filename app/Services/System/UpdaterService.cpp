/*
 * Keeps one UpdaterService per process in a function-local static, created by the first shared(rt,
 * platform) call and destroyed by releaseShared.
 */
#include "Services/System/UpdaterService.h"

#include <stdexcept>

#include "Services/Localization/Localization.h"
#include "platform/Platform.h"

namespace vtl {
namespace {
std::unique_ptr<UpdaterService>& instance() {
    static std::unique_ptr<UpdaterService> service;
    return service;
}
}  // namespace

UpdaterService::UpdaterService(Runtime& rt, Platform& platform, Localization& localization)
    : controller_(rt, *platform.packages, platform.updateCheckPresenter.get(), *platform.notifications,
                  *platform.updateSettings, localization) {
    // Starting here makes the automatic checks begin as soon as the instance exists.
    controller_.startUpdater();
}

UpdaterService& UpdaterService::shared(Runtime& rt, Platform& platform) {
    auto& service = instance();
    // Once the instance exists, the rt and platform of later calls are ignored.
    if (!service) service = std::make_unique<UpdaterService>(rt, platform, Localization::shared());
    return *service;
}

UpdaterService& UpdaterService::shared() {
    // Throws before the launch call and again after releaseShared.
    if (!instance()) throw std::logic_error("UpdaterService::shared(rt, platform) creates the updater at launch");
    return *instance();
}

UpdaterService* UpdaterService::sharedIfCreated() { return instance().get(); }

// Destroying the instance destroys its controller, which cancels its pending timers.
void UpdaterService::releaseShared() { instance().reset(); }

}  // namespace vtl

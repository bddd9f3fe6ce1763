#pragma once
#include "platform/NotificationCenter.h"

namespace vtl {

// No notification service without a session bus: authorization is refused and nothing is
// shown. The Qt side brings the desktop notification service.
class LinuxNotificationCenter final : public NotificationCenter {
  public:
    void requestAuthorization(std::function<void(const Authorization&)> completion) override {
        if (completion) completion({false, "no notification service"});
    }
    void post(const std::string&, const std::string&, const std::string&, PostCompletion completion) override {
        if (completion) completion("no notification service");
    }
};

}  // namespace vtl

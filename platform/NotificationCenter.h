#pragma once
#include <functional>
#include <string>

namespace vtl {

// User notifications (banners with sound).
class NotificationCenter {
  public:
    virtual ~NotificationCenter() = default;

    // Asks to show alerts with sound. `completion` gets the answer on the main thread, possibly
    // before this returns.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Shows one notification now; a later one with the same identifier replaces it.
    virtual void post(const std::string& identifier, const std::string& title, const std::string& body) = 0;
};

}  // namespace vtl

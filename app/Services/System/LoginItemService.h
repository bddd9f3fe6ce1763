#pragma once
#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Registers the program to start at login and publishes whether it is registered, as the
// system reports it afterwards. Main thread only; the settings page's switch drives it.
class LoginItemService {
  public:
    LoginItemService(Runtime& rt, Platform& platform);
    LoginItemService(Runtime& rt, LoginItem& item);

    Published<bool> isEnabled{false};
    // The description of the last failed change; absent after a successful one.
    Published<std::optional<std::string>> lastError;

    // Registers (true) or unregisters (false), then reads the status again. Raises nothing.
    void setEnabled(bool enabled);

  private:
    LoginItem& item_;
    Logger log_;
};

}  // namespace vtl

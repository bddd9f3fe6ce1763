#pragma once
#include <optional>
#include <string>

#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real login-item service lands.
class LoginItemService {
  public:
    LoginItemService(Runtime&, Platform&) {}

    Published<bool> isEnabled{false};
    Published<std::optional<std::string>> lastError;
};

}  // namespace vtl

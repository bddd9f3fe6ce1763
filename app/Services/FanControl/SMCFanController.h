#pragma once
#include "platform/Runtime.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real fan control lands: fan control is unavailable.
class SMCFanController {
  public:
    SMCFanController(Runtime&, Platform&) {}

    bool isAvailable() const { return false; }
};

}  // namespace vtl

#pragma once
#include "platform/Runtime.h"

namespace vtl {

struct Platform;

// Fan control that is unavailable.
class SMCFanController {
  public:
    SMCFanController(Runtime&, Platform&) {}

    bool isAvailable() const { return false; }
};

}  // namespace vtl

#pragma once
// The neural engine is not measured: a fixed empty reading, reported unavailable.
#include "Models/ANEReading.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

class ANEMonitor {
  public:
    ANEMonitor(Runtime& rt, Platform& platform);

    Published<ANEReading> latest;
    bool isAvailable() const { return false; }
};

}  // namespace vtl

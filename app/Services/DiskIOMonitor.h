#pragma once
#include <optional>

#include "Models/DiskIOReading.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real disk monitor lands.
class DiskIOMonitor {
public:
    DiskIOMonitor(Runtime&, Platform&) {}

    Published<std::optional<DiskIOReading>> latest;

    void refresh() {}
};

}  // namespace vtl

#pragma once
#include <optional>

#include "Models/NetworkReading.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real network monitor lands.
class NetworkMonitor {
public:
    NetworkMonitor(Runtime&, Platform&) {}

    Published<std::optional<NetworkReading>> latest;

    void refresh() {}
};

}  // namespace vtl

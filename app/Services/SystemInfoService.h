#pragma once
#include "Models/SystemInfo.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real system-information service lands.
class SystemInfoService {
public:
    SystemInfoService(Runtime&, Platform&) {}

    Published<SystemInfo> info;
};

}  // namespace vtl

#pragma once
#include "platform/xpc/XPCListener.h"
#include "shared/FanControlXPC.h"

namespace vtl {

// Serves one FanControlXPC object on a listener: every accepted connection drives the same
// object. A body that does not decode closes its connection.
struct FanControlXPCExporter {
    FanControlXPCExporter() = delete;
    static xpc::XPCListener::Handler handler(FanControlXPC& exported);
};

}  // namespace vtl

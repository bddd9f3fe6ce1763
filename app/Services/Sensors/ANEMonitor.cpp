/*
 * Publishes one fixed empty neural-engine reading when built and logs once that monitoring is
 * disabled.
 */
#include "Services/Sensors/ANEMonitor.h"

#include "platform/Log.h"

namespace vtl {

ANEMonitor::ANEMonitor(Runtime& rt, Platform&) {
    latest.set(ANEReading::empty(rt.clock));
    rt.log.category("ANEMonitor").notice("Neural-engine monitoring is disabled on this system");
}

}  // namespace vtl

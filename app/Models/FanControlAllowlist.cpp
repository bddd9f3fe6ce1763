/*
 * Decides which stored fan-control specs are accepted back: the verified spec or an entry of the
 * table.
 */
#include "Models/FanControlAllowlist.h"

namespace vtl {

const std::map<std::string, FanControlSpec>& FanControlAllowlist::verified() {
    // Default-constructed and empty, so only the verified spec passes isKnown.
    static const std::map<std::string, FanControlSpec> table;
    return table;
}

bool FanControlAllowlist::isKnown(const FanControlSpec& spec) {
    if (spec == FanControlSpec::verified()) return true;
    for (const auto& [model, known] : verified())
        if (spec == known) return true;
    return false;
}

}  // namespace vtl

#pragma once
#include <map>
#include <string>

#include "Models/FanControlSpec.h"

namespace vtl {

// Models known to work, by model identifier. It ships empty: every model is verified once on
// the machine itself before manual control is offered.
struct FanControlAllowlist {
    FanControlAllowlist() = delete;

    static const std::map<std::string, FanControlSpec>& verified();
    // Whether this program could have written the spec itself (the verified one, or one of the
    // table): the only stored specs it accepts back.
    static bool isKnown(const FanControlSpec& spec);
};

}  // namespace vtl

#pragma once
#include <sys/types.h>

#include <optional>
#include <string_view>

#include "platform/xpc/PeerCredentials.h"

namespace vtl::xpc {

// Which peers may talk to a listener: root always; members of one group (primary or
// supplementary); and, for tests only, one extra uid.
struct PeerPolicy {
    std::optional<gid_t> group;
    std::optional<uid_t> extraUid;

    bool accepts(const PeerCredentials& peer) const;
    // The gid of a system group by name; nothing when it does not exist.
    static std::optional<gid_t> groupNamed(std::string_view name);
};

}  // namespace vtl::xpc

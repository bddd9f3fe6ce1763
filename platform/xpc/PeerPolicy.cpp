#include "platform/xpc/PeerPolicy.h"

#include <grp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vtl::xpc {

// Checks in order: root, then the extra uid, then the group as primary gid or among the
// supplementary groups. With neither option set, only root passes.
bool PeerPolicy::accepts(const PeerCredentials& peer) const {
    if (peer.uid == 0) return true;
    if (extraUid && peer.uid == *extraUid) return true;
    if (group) {
        if (peer.gid == *group) return true;
        if (std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end()) return true;
    }
    return false;
}

std::optional<gid_t> PeerPolicy::groupNamed(std::string_view name) {
    std::string n(name);
    std::vector<char> buf(16384);
    struct ::group g {};
    struct ::group* result = nullptr;
    // A lookup error and a missing group both give nothing; an entry too large for the 16 KiB
    // buffer fails as an error.
    if (::getgrnam_r(n.c_str(), &g, buf.data(), buf.size(), &result) != 0 || !result) return std::nullopt;
    return result->gr_gid;
}

}  // namespace vtl::xpc

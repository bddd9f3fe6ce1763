#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace vtl::xpc {

// Who is on the other end of a Unix-domain socket, as the kernel recorded it at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups

    // SO_PEERCRED, and the supplementary groups from SO_PEERGROUPS (fixed at connect time),
    // or from the "Groups:" line of /proc/<pid>/status under `procRoot` where the kernel lacks it.
    static std::optional<PeerCredentials> of(int socketFd, const std::filesystem::path& procRoot = "/");
};

// The "Groups:" line of a /proc/<pid>/status text; nothing when the line is missing.
std::optional<std::vector<gid_t>> parseStatusGroups(std::string_view statusText);

}  // namespace vtl::xpc

/*
 * Reads the peer's pid, uid and gid from SO_PEERCRED, then asks SO_PEERGROUPS for the
 * supplementary groups, growing the buffer once when the kernel reports it too small. When that
 * option fails, it parses the Groups line of the process's status file instead. A groups source
 * that fails leaves the list empty rather than failing the whole lookup.
 */
#include "platform/xpc/PeerCredentials.h"

#include <sys/socket.h>

#include <charconv>
#include <string>

#include "platform/linux/SysFs.h"

#ifndef SO_PEERGROUPS
// Used only when the system headers lack the name, so the code still builds; the call may then
// fail, and the status-file path below applies.
#define SO_PEERGROUPS 59
#endif

namespace vtl::xpc {

// Only the first line starting with "Groups:" counts, and words that are not whole numbers are
// skipped, so "Groups:\t4 24 x27" yields {4, 24}. An empty Groups line gives an empty list, not
// nothing.
std::optional<std::vector<gid_t>> parseStatusGroups(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Groups:")) continue;
        std::vector<gid_t> groups;
        std::string_view rest = line.substr(7);
        while (!rest.empty()) {
            rest = sysfs::trim(rest);
            if (rest.empty()) break;
            std::size_t sp = rest.find_first_of(" \t");
            std::string_view word = rest.substr(0, sp);
            unsigned long v = 0;
            auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
            if (ec == std::errc() && p == word.data() + word.size()) groups.push_back(gid_t(v));
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
        }
        return groups;
    }
    return std::nullopt;
}

std::optional<PeerCredentials> PeerCredentials::of(int fd, const std::filesystem::path& procRoot) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;

    std::vector<gid_t> groups(64);
    socklen_t glen = socklen_t(groups.size() * sizeof(gid_t));
    int rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen);
    if (rc != 0 && errno == ERANGE) {
        // On ERANGE, glen holds the byte count the kernel needs, so the buffer is resized to that
        // many gids plus one before the single retry.
        groups.resize(glen / sizeof(gid_t) + 1);
        glen = socklen_t(groups.size() * sizeof(gid_t));
        rc = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen);
    }
    if (rc == 0) {
        groups.resize(glen / sizeof(gid_t));
        peer.groups = std::move(groups);
    } else if (auto text = sysfs::readFile(sysfs::under(procRoot, "/proc/" + std::to_string(cred.pid) + "/status"))) {
        if (auto parsed = parseStatusGroups(*text)) peer.groups = std::move(*parsed);
    }
    return peer;
}

}  // namespace vtl::xpc

/*
 * Reports the highest used fraction among the configured paths, which default to "/" and the home
 * folder resolved once at construction.
 */
#include "platform/linux/LinuxDiskSpace.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vtl {

LinuxDiskSpace::LinuxDiskSpace() : paths_{"/", homeFolder()} {}

std::filesystem::path LinuxDiskSpace::homeFolder() {
    // HOME is used only when it is an absolute path. Otherwise the password entry is tried, and
    // failing that "/".
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    // A lookup that fails or needs more than 16 KiB falls back to "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::optional<double> LinuxDiskSpace::fullestUsedFraction() {
    std::optional<double> fullest;
    for (const auto& path : paths_) {
        struct statvfs s {};
        // Paths that fail statvfs or report zero blocks are skipped. If every path is skipped, the
        // result is empty.
        if (path.empty() || ::statvfs(path.c_str(), &s) != 0 || s.f_blocks == 0) continue;
        const double used = double(s.f_blocks - std::min(s.f_bfree, s.f_blocks));
        const double usable = used + double(s.f_bavail);
        // Example: with 1000 blocks, 100 free and 50 available, used is 900, usable is 950 and the
        // fraction is about 0.947.
        const double fraction = usable > 0 ? std::clamp(used / usable, 0.0, 1.0) : 0.0;
        fullest = std::max(fullest.value_or(0.0), fraction);
    }
    return fullest;
}

}  // namespace vtl

/*
 * Decides whether a process's priority may be changed, from its owner, pid, executable path and
 * name, checked against per-platform system locations held in function-local statics built on
 * first use.
 */
#include "Models/ProcessSnapshot.h"

#include <unistd.h>

#include <algorithm>

namespace vtl {

const ProcessSnapshot::SystemLocations& ProcessSnapshot::SystemLocations::forLinux() {
    // The string_views point at string literals, so they stay valid for the whole run.
    static const SystemLocations value{{"/usr/sbin/", "/sbin/", "/usr/libexec/", "/usr/lib/systemd/", "/lib/systemd/"},
                                       {"systemd"}};
    return value;
}

const ProcessSnapshot::SystemLocations& ProcessSnapshot::SystemLocations::forMac() {
    static const SystemLocations value{{"/System/", "/usr/libexec/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"},
                                       {"kernel_task", "launchd"}};
    return value;
}

bool ProcessSnapshot::isModifiable(std::uint32_t ownUid, const SystemLocations& system) const {
    // Any one disqualifier ends the check: another user's process, a pid below 100 (pid 99 of the
    // user's own still fails), or no known executable.
    if (uid != ownUid || pid < 100 || !executablePath) return false;
    const std::string& path = *executablePath;
    // A plain prefix match: on Linux /usr/bin/vim passes because /usr/bin/ is not listed, while
    // /usr/sbin/cron fails.
    for (std::string_view prefix : system.pathPrefixes)
        if (std::string_view(path).starts_with(prefix)) return false;
    // The name must equal a listed one exactly, case included.
    return std::find(system.processNames.begin(), system.processNames.end(), std::string_view(name)) ==
           system.processNames.end();
}

bool ProcessSnapshot::isModifiable() const {
    // Uses the current process's real user id from getuid and the Linux locations.
    return isModifiable(static_cast<std::uint32_t>(::getuid()), SystemLocations::forLinux());
}

}  // namespace vtl

#pragma once
// The helper's command line. The installed unit passes nothing (or --restore-only after the
// service stops); the flags of the test mode let tests run the real binary on a temporary
// socket with the simulated SMC, or with the hwmon SMC over a fixture tree:
//   --socket <path>        listen here (the folder must not be writable by others)
//   --audit-log <path>     the audit log
//   --smc sim|system       the simulated Mac's SMC, or hwmon (the default)
//   --hwmon-root <folder>  read <folder>/sys/class/hwmon instead of /sys/class/hwmon
//   --enable-state <folder> keep each hwmon fan's mode from before forcing here (by default
//                          <hwmon-root>/run/vantorel/hwmon-enable)
//   --allow-uid <uid>      also serve this user (besides root and the group)
//   --lease-seconds <s>    a shorter lease; "status" reports it
// Any of them selects the test mode: the socket keeps its owner's group. --help prints the
// usage and --version the version; anything else on the line is an error, so a mistyped flag
// never starts the daemon.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Clock.h"

namespace vtl {

struct FanHelperOptions {
    enum class SMCBackend { system, simulated };

    bool help = false;
    bool version = false;
    bool probe = false;
    bool restoreOnly = false;
    std::filesystem::path socketPath;
    std::filesystem::path auditLogPath;
    SMCBackend smc = SMCBackend::system;
    // The system SMC's root folder (its /sys/class/hwmon is read) and where it keeps each fan's
    // mode from before forcing.
    std::filesystem::path hwmonRoot = "/";
    std::filesystem::path enableStateFolder;
    std::optional<uid_t> allowedUid;
    std::optional<Duration> lease;
    bool testMode = false;  // any test flag given

    // An unknown argument, or a test flag without a usable value, is an error.
    static std::optional<FanHelperOptions> parse(const std::vector<std::string>& args, std::string* error);
    // What --help prints, and what follows the error of a bad command line.
    static std::string usage();
};

}  // namespace vtl

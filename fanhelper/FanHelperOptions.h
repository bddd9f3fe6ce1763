#pragma once
// The helper's command line. The installed unit passes nothing (or --restore-only after the
// service stops); the flags of the test mode let tests run the real binary on a temporary
// socket with the simulated SMC.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Clock.h"

namespace vtl {

struct FanHelperOptions {
    enum class SMCBackend { system, simulated };

    bool probe = false;
    bool restoreOnly = false;
    std::filesystem::path socketPath;
    std::filesystem::path auditLogPath;
    SMCBackend smc = SMCBackend::system;
    std::optional<uid_t> allowedUid;
    std::optional<Duration> lease;
    bool testMode = false;  // any test flag given

    // Unknown arguments are ignored; a test flag without a usable value is an error.
    static std::optional<FanHelperOptions> parse(const std::vector<std::string>& args, std::string* error);
};

}  // namespace vtl

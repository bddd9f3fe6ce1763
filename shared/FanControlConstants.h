#pragma once
// Names, durations, paths and signing requirements that the application and the fan helper
// must agree on. No state, no behaviour beyond assembling one requirement text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FanHelperInstallation.h"

namespace vtl {

struct FanControlConstants {
    FanControlConstants() = delete;

    static constexpr std::string_view helperMachService = "com.vantorel.fanhelper";
    static constexpr std::string_view helperPlistName = "com.vantorel.fanhelper.plist";
    // The application editions the helper serves, the main edition first.
    static const std::vector<std::string>& appBundleIDs();
    static constexpr std::string_view teamID = "ZX3Q7RT8WV";
    static constexpr std::int64_t leaseSeconds = 20;
    static constexpr std::int64_t maxManualSeconds = 1800;
    // The helper's root-owned audit log (systemd keeps /var/log/vantorel for it).
    static constexpr std::string_view auditLogPath = "/var/log/vantorel/fan-audit.log";

    // Built anew on every read from teamID and appBundleIDs.
    static std::string appCodeRequirement();
    static constexpr std::string_view helperCodeRequirement =
        "identifier \"com.vantorel.fanhelper\" and anchor apple generic and certificate leaf[subject.OU] = "
        "\"ZX3Q7RT8WV\"";

    static constexpr std::string_view helperSocketPath = fanhelper_installation::socketPath;
    static constexpr std::string_view clientGroup = fanhelper_installation::clientGroup;
    static constexpr std::string_view helperUnitName = fanhelper_installation::unitName;
};

}  // namespace vtl

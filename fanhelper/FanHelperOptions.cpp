#include "fanhelper/FanHelperOptions.h"

#include <charconv>
#include <cmath>

#include "platform/linux/HwmonEnableState.h"
#include "shared/FanControlConstants.h"

namespace vtl {

std::optional<FanHelperOptions> FanHelperOptions::parse(const std::vector<std::string>& args, std::string* error) {
    FanHelperOptions o;
    o.socketPath = std::string(FanControlConstants::helperSocketPath);
    o.auditLogPath = std::string(FanControlConstants::auditLogPath);
    o.enableStateFolder = HwmonEnableState::kDefaultFolder;
    auto fail = [&](std::string why) -> std::optional<FanHelperOptions> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    bool enableStateGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--probe") {
            o.probe = true;
            continue;
        }
        if (a == "--restore-only") {
            o.restoreOnly = true;
            continue;
        }
        bool takesValue = a == "--socket" || a == "--audit-log" || a == "--smc" || a == "--allow-uid" ||
                          a == "--lease-seconds" || a == "--hwmon-root" || a == "--enable-state";
        if (!takesValue) continue;
        if (i + 1 >= args.size() || args[i + 1].empty()) return fail(a + " needs a value");
        const std::string& v = args[++i];
        o.testMode = true;
        if (a == "--socket") {
            o.socketPath = v;
        } else if (a == "--audit-log") {
            o.auditLogPath = v;
        } else if (a == "--smc") {
            if (v == "sim")
                o.smc = SMCBackend::simulated;
            else if (v == "system")
                o.smc = SMCBackend::system;
            else
                return fail("--smc takes sim or system");
        } else if (a == "--allow-uid") {
            unsigned long uid = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), uid);
            if (ec != std::errc() || p != v.data() + v.size()) return fail("--allow-uid takes a number");
            o.allowedUid = uid_t(uid);
        } else if (a == "--lease-seconds") {
            double s = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
            if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(s) || s <= 0 || s > 86400)
                return fail("--lease-seconds takes a positive number");
            o.lease = seconds(s);
        } else if (a == "--hwmon-root") {
            o.hwmonRoot = v;
        } else if (a == "--enable-state") {
            o.enableStateFolder = v;
            enableStateGiven = true;
        }
    }
    if (o.smc == SMCBackend::simulated && o.hwmonRoot != "/") return fail("--hwmon-root needs --smc system");
    // A fixture tree keeps its fans' modes inside it unless told otherwise.
    if (!enableStateGiven && o.hwmonRoot != "/")
        o.enableStateFolder = o.hwmonRoot / std::filesystem::path(HwmonEnableState::kDefaultFolder).relative_path();
    return o;
}

}  // namespace vtl

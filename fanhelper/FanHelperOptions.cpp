/*
 * Parses the helper's arguments into `FanHelperOptions`. It starts from the installed socket,
 * audit log and enable-state paths. Flags with no value set a mode. Each flag with a value
 * consumes the next argument, validates it and sets `testMode`. After the loop, paths the line did
 * not give are moved under a non-root hwmon root. Any error leaves through `fail`, which returns
 * nullopt and fills `error` only when it is non-null.
 */
#include "fanhelper/FanHelperOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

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
    // These record whether a path was given, so that only defaults get moved under the hwmon root.
    bool enableStateGiven = false, socketGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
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
        if (!takesValue)
            return fail(a.starts_with("-") ? "unknown option " + a : "unexpected argument \"" + a + "\"");
        // The value is taken as it stands even if it starts with "-": "--socket --probe" makes
        // "--probe" the socket path.
        if (i + 1 >= args.size() || args[i + 1].empty()) return fail(a + " needs a value");
        const std::string& v = args[++i];
        // Any flag with a value turns on test mode, even one that repeats a default.
        o.testMode = true;
        if (a == "--socket") {
            o.socketPath = v;
            socketGiven = true;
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
            // (uid_t)-1 names nobody: the system calls take it for "leave unchanged".
            constexpr unsigned long long highest = std::numeric_limits<uid_t>::max() - 1ULL;
            unsigned long long uid = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), uid);
            // Trailing text ("12x"), a minus sign, an overflow and values above `highest` are all
            // refused.
            if (ec != std::errc() || p != v.data() + v.size() || uid > highest)
                return fail(fmt::format("--allow-uid takes a user id from 0 to {}", highest));
            o.allowedUid = uid_t(uid);
        } else if (a == "--lease-seconds") {
            double s = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
            // from_chars accepts "inf" and "nan", hence the `isfinite` check. The range is (0,
            // 86400]: "0.5" passes, while "0" and "90000" fail.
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
    // This runs after the loop, so the order of --smc and --hwmon-root on the line does not
    // matter.
    if (o.smc == SMCBackend::simulated && o.hwmonRoot != "/") return fail("--hwmon-root needs --smc system");
    // A fixture tree keeps its fans' modes inside it unless told otherwise, and so the socket
    // and its lock, which a restore-only over the tree takes too.
    if (!enableStateGiven && o.hwmonRoot != "/")
        o.enableStateFolder = o.hwmonRoot / std::filesystem::path(HwmonEnableState::kDefaultFolder).relative_path();
    // The default socket path moves the same way. A --socket given on the line is kept as it is.
    if (!socketGiven && o.hwmonRoot != "/") o.socketPath = o.hwmonRoot / o.socketPath.relative_path();
    return o;
}

std::string FanHelperOptions::usage() {
    return "Usage: VantorelFanHelper [--probe | --restore-only] [test options]\n"
           "The privileged fan daemon, started by systemd (com.vantorel.fanhelper.service).\n"
           "\n"
           "  (no option)            serve the fan socket; every fan a helper forced goes back\n"
           "                         to automatic at start, on exit and when the lease runs out\n"
           "  --probe                print the fans' readings and exit; changes nothing\n"
           "  --restore-only         hand back every fan a helper forced (on a generic hwmon chip,\n"
           "                         each fan it keeps a record of) and exit; refused while a\n"
           "                         helper serves\n"
           "  -h, --help             print this help and exit\n"
           "  --version              print the version and exit\n"
           "\n"
           "Test options (any of them selects the test mode):\n"
           "  --socket <path>        listen here (the folder must not be writable by others);\n"
           "                         with --hwmon-root, under that folder unless given\n"
           "  --audit-log <path>     write the audit log here\n"
           "  --smc sim|system       the simulated SMC, or the hwmon fans (the default)\n"
           "  --hwmon-root <folder>  read <folder>/sys/class/hwmon\n"
           "  --enable-state <folder> keep each fan's mode from before forcing here\n"
           "  --allow-uid <uid>      also serve this user\n"
           "  --lease-seconds <s>    a shorter lease\n";
}

}  // namespace vtl

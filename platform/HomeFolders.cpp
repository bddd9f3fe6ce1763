/*
 * Moves a root process's settings and state to root's own home when any inherited HOME or XDG base
 * folder is refused by the write gate. Each absolute folder is checked through folderWriteTarget,
 * and all refusals are joined into one text for a single log line. When root has no home in the
 * password database, the environment is left unchanged. Otherwise XAUTHORITY may be set, HOME
 * replaced and the four XDG variables unset.
 */
#include "platform/HomeFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace vtl {

namespace {

// HOME is checked first, then these four; when HOME moves, these four are unset together.
constexpr const char* kXdgHomes[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// The folder `variable` names, when it names one: a relative XDG folder is ignored by its
// readers, as the base-directory rules say, and so is a relative HOME here.
std::optional<std::filesystem::path> named(const char* variable) {
    const char* value = std::getenv(variable);
    // An unset or empty variable, or one not starting with '/', names no folder: "docs" or "~/x"
    // gives nothing.
    if (!value || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::string> passwordHome(uid_t uid) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it suggests no size; 16384 bytes is used then.
    std::vector<char> buffer(std::size_t(suggested > 0 ? suggested : 16384));
    struct passwd pw {};
    struct passwd* entry = nullptr;
    // getpwuid_r returns 0 with a null entry when the uid has no record; that, an error, or a home
    // that is not absolute all give nothing.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &entry) != 0 || !entry || !entry->pw_dir ||
        *entry->pw_dir != '/')
        return std::nullopt;
    return std::string(entry->pw_dir);
}

}  // namespace

void useOwnHomeWhenRunAsRoot(Log& log) {
    if (::geteuid() != 0) return;
    std::string refused;
    for (const char* variable : {"HOME", kXdgHomes[0], kXdgHomes[1], kXdgHomes[2], kXdgHomes[3]}) {
        const auto folder = named(variable);
        if (!folder) continue;
        const WriteTarget target = folderWriteTarget(*folder);
        if (!target.refused) continue;
        if (!refused.empty()) refused += "; ";
        refused +=
            fmt::format("{} {} ({}: {})", variable, folder->string(), target.path.string(), target.refused.message());
    }
    if (refused.empty()) return;
    const Logger said = log.category("app");
    const auto home = passwordHome(0);
    if (!home) {
        // The gate still refuses each write there: what would be kept lives in memory.
        said.error(
            "Running as root with folders that are not root's own ({}), and root has no home in the password "
            "database: nothing is kept there",
            refused);
        return;
    }
    const auto oldHome = named("HOME");
    // Set only when the home really changes and XAUTHORITY is still unset, so a value already
    // chosen is kept.
    if (oldHome && *oldHome != *home && !std::getenv("XAUTHORITY"))
        ::setenv("XAUTHORITY", (*oldHome / ".Xauthority").c_str(), 1);
    ::setenv("HOME", home->c_str(), 1);
    for (const char* variable : kXdgHomes) ::unsetenv(variable);
    said.notice(
        "Running as root with folders that are not root's own ({}): keeping settings and state in root's "
        "own home {} instead",
        refused, *home);
}

void useOwnHomeWhenRunAsRoot() {
    // Tested before the Log is built, so a non-root start never probes the journal socket.
    if (::geteuid() != 0) return;
    Log log(Log::systemSink());
    useOwnHomeWhenRunAsRoot(log);
}

}  // namespace vtl

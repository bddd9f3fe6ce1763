// Enables the fan helper for the user who asked: run as root through pkexec, it adds that user
// (taken only from pkexec's PKEXEC_UID) to the helper's group and enables the installed unit.
// It takes no arguments and reads no input, so nobody can steer it, and it enables only a unit
// and a daemon that are installed, owned by root and writable by root alone. There is no way
// back through it: disabling the helper is the administrator's business.
//
// Exit statuses stay within 1 to 125 on its own failures: pkexec reserves 126 (dialog
// dismissed) and 127 (not authorized).
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/FanHelperInstallation.h"
#include "platform/InstallPaths.h"

namespace {

constexpr int kUsage = 2;
constexpr int kNotInstalled = 3;
constexpr int kNotProtected = 4;
constexpr int kNoSystemd = 5;
constexpr int kGroup = 6;
constexpr int kEnable = 7;

int fail(int status, const char* why, const std::string& what = {}) {
    std::fprintf(stderr, "VantorelFanRegisterHelper: %s%s%s\n", why, what.empty() ? "" : " ", what.c_str());
    return status;
}

// Owned by root and writable by nobody else, and so is every folder above it; no link on the way.
bool protectedFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022)) return false;
    // Each folder above it, up to the root: the path's prefixes before each of its slashes.
    for (std::size_t end = path.rfind('/'); end != std::string::npos;
         end = end ? path.rfind('/', end - 1) : std::string::npos) {
        const std::string dir = end == 0 ? std::string("/") : path.substr(0, end);
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
            return false;
    }
    return true;
}

bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Runs a system tool by its absolute path with a fixed, minimal environment; true on status 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* env[] = {path, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string firstExisting(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (exists(p)) return p;
    return {};
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) return fail(kUsage, "takes no arguments");
    const char* uidText = std::getenv("PKEXEC_UID");
    std::string digits = uidText ? uidText : "";
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return fail(kUsage, "must be started through pkexec");
    const passwd* user = ::getpwuid(uid_t(std::strtoul(digits.c_str(), nullptr, 10)));
    if (!user) return fail(kUsage, "no user with id", digits);
    const std::string userName = user->pw_name;

    const std::string unit(vtl::fanhelper_installation::unitName);
    std::string unitFile;
    for (std::string dir :
         {"/etc/systemd/system", "/usr/local/lib/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"}) {
        dir.append("/").append(unit);
        if (exists(dir.c_str())) {
            unitFile = dir;
            break;
        }
    }
    if (unitFile.empty() || !exists(vtl::install::kFanHelperPath))
        return fail(kNotInstalled, "fan helper not installed");
    if (!protectedFile(unitFile) || !protectedFile(vtl::install::kFanHelperPath))
        return fail(kNotProtected, "fan helper not owned and protected by root");
    if (!exists("/run/systemd/system")) return fail(kNoSystemd, "systemd is not running");

    const std::string group(vtl::fanhelper_installation::clientGroup);
    if (!::getgrnam(group.c_str()) &&
        !run({firstExisting({"/usr/sbin/groupadd", "/sbin/groupadd"}), "--system", group}))
        return fail(kGroup, "cannot create the group", group);
    if (!run({firstExisting({"/usr/sbin/usermod", "/sbin/usermod"}), "-a", "-G", group, userName}))
        return fail(kGroup, "cannot add the user to the group", group);
    if (!run({firstExisting({"/usr/bin/systemctl", "/bin/systemctl"}), "enable", "--now", unit}))
        return fail(kEnable, "systemctl could not enable", unit);
    return 0;
}

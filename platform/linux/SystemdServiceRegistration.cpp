/*
 * Works out the helper unit's state from files under the configured root, checked in order: the
 * service manager's runtime folder, then the unit file in any of four unit folders, then its
 * multi-user.target.wants link, and only after that systemctl is-failed. clientAccessGranted
 * checks whether this process's effective user or groups include the client group. registerService
 * runs the root step only when its program is root-owned and protected up to the root folder, and
 * outcomeProblem turns that run's outcome into a FanHelperProblem, or nothing on success.
 */
#include "platform/linux/SystemdServiceRegistration.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/ReadWatch.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;
using Problem = FanHelperProblem::Kind;

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    // symlink_status counts a dangling link as present. An error leaves a not-found status, so it
    // reads as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

ServiceRegistration::Status SystemdServiceRegistration::status() {
    const fs::path& root = config_.root;
    std::error_code ec;
    // Systemd creates /run/systemd/system when it is the running service manager.
    if (!fs::is_directory(sysfs::under(root, "/run/systemd/system"), ec))
        return {UnitState::unavailable, FanHelperProblem{Problem::noServiceManager, {}}};
    bool installed = false;
    for (auto dir :
         {"/etc/systemd/system", "/usr/local/lib/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"})
        installed = installed || present(sysfs::under(root, dir) / config_.unitName);
    if (!installed) return {UnitState::notInstalled, FanHelperProblem{Problem::notInstalled, {}}};
    // Only the multi-user.target.wants link counts, so a unit enabled under another target reads
    // as disabled.
    if (!present(sysfs::under(root, "/etc/systemd/system/multi-user.target.wants") / config_.unitName))
        return {UnitState::disabled, {}};
    // When the command cannot be run, run gives nothing and the unit reads as enabled. For
    // is-failed, exit code 0 means the unit is in the failed state.
    auto failed = config_.run({"/usr/bin/systemctl", "is-failed", "--quiet", config_.unitName});
    if (failed && failed->exitCode == 0)
        return {UnitState::failed, FanHelperProblem{Problem::failedToStart, config_.unitName}};
    return {UnitState::enabled, {}};
}

bool SystemdServiceRegistration::clientAccessGranted() {
    // Root is granted access without checking any group.
    if (::geteuid() == 0) return true;
    const group* g = ::getgrnam(config_.clientGroup.c_str());
    if (!g) return false;
    if (::getegid() == g->gr_gid) return true;
    // The first call, with size 0, only returns how many supplementary groups there are.
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // The second call's count bounds the search, in case the list changed between the calls.
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, g->gr_gid) != groups.begin() + n;
}

bool SystemdServiceRegistration::isRootOwnedAndProtected(const fs::path& file) {
    sysfs::ReadWatch::reading(file);
    struct stat st {};
    // lstat is used, so a link in place of the file fails S_ISREG. The 022 mask catches write
    // permission for group or others.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022)) return false;
    // Each folder up to the root must be a real directory that root owns and nobody else can
    // write.
    for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
            return false;
        // The root's parent_path is the root itself, so without this break the loop would never
        // end.
        if (dir == dir.root_path()) break;
    }
    return true;
}

std::optional<FanHelperProblem> SystemdServiceRegistration::outcomeProblem(const Authorization::Outcome& o) {
    using Kind = Authorization::Outcome::Kind;
    auto problem = [](Problem kind, std::string detail = {}) {
        return std::optional<FanHelperProblem>(FanHelperProblem{kind, std::move(detail)});
    };
    if (o.kind == Kind::notFound) return problem(Problem::notInstalled);
    if (o.kind == Kind::noAgent) return problem(Problem::notAuthorized);
    // Any kind of outcome other than exited is reported as enableFailed, carrying the outcome's
    // detail.
    if (o.kind != Kind::exited) return problem(Problem::enableFailed, o.detail);
    switch (o.status) {
        case 0: return std::nullopt;
        case Authorization::kDismissedStatus: return problem(Problem::cancelled);
        case Authorization::kRefusedStatus: return problem(Problem::notAuthorized);
        // The root step's own statuses.
        case 3: return problem(Problem::notInstalled);
        case 4: return problem(Problem::filesNotProtected);
        case 5: return problem(Problem::noServiceManager);
        case 6: return problem(Problem::groupNotJoined);
        case 7: return problem(Problem::notEnabled);
        // For example, status 9 becomes enableFailed with the detail "status 9".
        default: return problem(Problem::enableFailed, "status " + std::to_string(o.status));
    }
}

void SystemdServiceRegistration::registerService(std::function<void(std::optional<FanHelperProblem>)> done) {
    // With no registrar, or a tool that fails the ownership check, done is called at once with
    // notInstalled and nothing is run.
    if (!config_.registrar || !isRootOwnedAndProtected(config_.registrar->toolPath()))
        return done(FanHelperProblem{Problem::notInstalled, {}});
    config_.registrar->runTool(
        [done = std::move(done)](Authorization::Outcome outcome) { done(outcomeProblem(outcome)); });
}

}  // namespace vtl

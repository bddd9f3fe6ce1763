#pragma once
#include <functional>
#include <string>

namespace vtl {

// What the system's package manager says about the package that installed this program.
struct PackageUpdateCheck {
    enum class Status {
        unavailable,              // no package manager service to ask
        notInstalledFromPackage,  // this program's file belongs to no installed package
        upToDate,
        updateAvailable,
        failed,  // the package manager answered with an error (`detail`)
    };
    Status status = Status::unavailable;
    std::string packageName;  // the package that installed this program
    std::string installedVersion;
    std::string availableVersion;  // updateAvailable only
    std::string detail;

    bool operator==(const PackageUpdateCheck&) const = default;
};

// The distribution's package manager, asked about this program's own package. Updates are
// installed by the system's tools; nothing is downloaded or run here.
class PackageManager {
  public:
    virtual ~PackageManager() = default;
    // Finds the package that owns this program and whether a newer version of it is offered.
    // `refreshPackageLists` fetches the repositories' newest lists first. `completion` runs
    // once, on the main thread (possibly before this returns).
    virtual void checkForUpdates(bool refreshPackageLists, std::function<void(PackageUpdateCheck)> completion) = 0;
};

// Without a package manager service (no system bus, or the core alone).
class NoPackageManager final : public PackageManager {
  public:
    void checkForUpdates(bool, std::function<void(PackageUpdateCheck)> completion) override {
        completion(PackageUpdateCheck{});
    }
};

// Shows the outcome of a check the user asked for, in a small dialog of the update component.
class UpdateCheckPresenter {
  public:
    virtual ~UpdateCheckPresenter() = default;
    virtual void showCheckResult(const std::string& title, const std::string& message) = 0;
};

}  // namespace vtl

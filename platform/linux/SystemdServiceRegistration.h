#pragma once
// The fan helper as a systemd unit. Registration runs our fixed root step through pkexec
// (its own polkit action): it enables the installed unit and adds the user to the helper's
// group, which takes effect at the user's next login. The unit's state is read from the
// installed files under a root folder (fixture trees in tests); only a failed unit is asked of
// systemctl.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Authorization.h"
#include "platform/ServiceRegistration.h"
#include "platform/linux/CommandRunner.h"

namespace vtl {

class SystemdServiceRegistration final : public ServiceRegistration {
  public:
    using Runner = std::function<std::optional<CommandResult>(const std::vector<std::string>&)>;

    struct Config {
        std::filesystem::path root = "/";
        std::string unitName;
        std::string clientGroup;
        // Runs the root step that enables the unit; the step must be installed root-owned.
        std::shared_ptr<Authorization> registrar;
        Runner run = runCommand;
    };

    explicit SystemdServiceRegistration(Config config) : config_(std::move(config)) {}

    Status status() override;
    bool clientAccessGranted() override;
    void registerService(std::function<void(std::optional<FanHelperProblem>)> done) override;
    // What went wrong in a finished run of the root step; nothing when it enabled the helper.
    static std::optional<FanHelperProblem> outcomeProblem(const Authorization::Outcome& outcome);

    // Owned by root and writable by nobody else, nor is any folder above it: only such a
    // program is worth an administrator's password.
    static bool isRootOwnedAndProtected(const std::filesystem::path& file);

  private:
    Config config_;
};

}  // namespace vtl

#pragma once
#include <memory>
#include <string>

#include "platform/Authorization.h"
#include "platform/async/Executor.h"

namespace vtl {

// Runs the privileged tool through pkexec, which asks polkit (and its desktop agent) for the
// grant named by the tool's action. pkexec's own text agent is disabled: a program started
// from a terminal must not wait on a prompt nobody sees. The tool gets no arguments and runs
// without a shell. Each run waits for its child on a thread of its own, so a password dialog
// that stays open for minutes holds up no worker. pkexec's error output passes through to ours
// and is read for the one case its exit status does not tell apart: no authentication agent.
class PkexecAuthorization final : public Authorization {
  public:
    static constexpr const char* kPkexecPath = "/usr/bin/pkexec";

    PkexecAuthorization(Executor& main, std::string toolPath, std::string launcherPath = kPkexecPath);
    // Later completions are dropped; a tool still running is left to finish.
    ~PkexecAuthorization() override;

    std::string toolPath() const override { return toolPath_; }
    bool toolIsExecutable() const override;
    std::optional<std::string> missingLauncher() const override;
    void runTool(std::function<void(Outcome)> completion) override;
    // Stops each launcher still running as this user (one still waiting for the grant).
    void endRuns() override;

    // What pkexec prints when no agent could ask for the password.
    static constexpr const char* kNoAgentText = "No authentication agent found";

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string toolPath_;
    std::string launcherPath_;
};

}  // namespace vtl

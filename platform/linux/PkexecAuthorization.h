#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Authorization.h"
#include "platform/async/Executor.h"

namespace vtl {

// Runs the privileged tool through pkexec, which asks polkit (and its desktop agent) for the
// grant named by the tool's action. pkexec's own text agent is disabled: a program started
// from a terminal must not wait on a prompt nobody sees. The tool gets no arguments and runs
// without a shell. Each run waits for its child on a thread of its own, so a password dialog
// that stays open for minutes holds up no worker; the looks at the tool and the launcher and the
// start happen on that thread too, so the caller's thread (the GUI thread) touches no file.
// pkexec's error output passes through to ours and is read for the one case its exit status
// does not tell apart: no authentication agent.
class PkexecAuthorization final : public Authorization {
  public:
    static constexpr const char* kPkexecPath = "/usr/bin/pkexec";

    PkexecAuthorization(Executor& main, std::string toolPath, std::string launcherPath = kPkexecPath);
    // Later completions are dropped; a tool still running is left to finish.
    ~PkexecAuthorization() override;

    std::string toolPath() const override { return toolPath_; }
    void runTool(std::function<void(Outcome)> completion) override;
    // Stops each launcher still running as this user (one still waiting for the grant), and
    // each one being started now as soon as it runs.
    void endRuns() override;

    // What pkexec prints when no agent could ask for the password.
    static constexpr const char* kNoAgentText = "No authentication agent found";

  private:
    struct Shared;
    // One run, on its own thread: the looks, the start, the wait.
    static Outcome runAndWait(Shared& shared, const std::string& tool, const std::string& launcher,
                              std::uint64_t endings);

    std::shared_ptr<Shared> shared_;
    std::string toolPath_;
    std::string launcherPath_;
};

}  // namespace vtl

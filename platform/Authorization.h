#pragma once
#include <functional>
#include <optional>
#include <string>

namespace vtl {

// Runs the one privileged tool of the program (the memory purge) with administrator rights.
// The system asks for the password when its policy wants one and keeps the grant for a few
// minutes by itself; nothing is stored here.
class Authorization {
  public:
    // How a privileged run ended.
    struct Outcome {
        enum class Kind {
            exited,     // the tool (or the launcher in front of it) ended with `status`
            signalled,  // the tool was ended by signal `status`
            notFound,   // the tool or the launcher is not an executable file
            failed,     // the tool could not be started; `detail` says why
            noAgent,    // nobody could be asked for the password: no authentication agent runs
        };
        Kind kind = Kind::failed;
        int status = 0;
        std::string detail;
    };

    // Exit statuses of the launcher itself: the user dismissed the password dialog, or the
    // grant was refused or could not be asked for.
    static constexpr int kDismissedStatus = 126;
    static constexpr int kRefusedStatus = 127;

    virtual ~Authorization() = default;

    // The tool's absolute path, as the policy names it.
    virtual std::string toolPath() const = 0;
    // Whether the tool is an executable file for this user.
    virtual bool toolIsExecutable() const = 0;
    // The launcher in front of the tool (pkexec) when it is not an executable file for this
    // user; nothing when it is there, or when there is none.
    virtual std::optional<std::string> missingLauncher() const { return std::nullopt; }
    // Starts the tool with administrator rights; `completion` runs on the main executor once
    // the tool has ended (never on the calling thread before this returns). The wait itself
    // happens off the main thread.
    virtual void runTool(std::function<void(Outcome)> completion) = 0;
    // Ends every run still waiting for its grant, so that a password given later runs
    // nothing; their completions still arrive. A tool already running with administrator
    // rights is beyond reach and finishes.
    virtual void endRuns() {}
};

}  // namespace vtl

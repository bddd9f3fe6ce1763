#pragma once
#include <functional>
#include <string>
#include <utility>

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
            notFound,   // the tool or the launcher is not an executable file: `missing` names it
            failed,     // the tool could not be started; `detail` says why
            noAgent,    // nobody could be asked for the password: no authentication agent runs
        };
        Outcome() = default;
        Outcome(Kind k, int s, std::string d = {}, std::string m = {})
            : kind(k), status(s), detail(std::move(d)), missing(std::move(m)) {}
        Kind kind = Kind::failed;
        int status = 0;
        std::string detail;
        std::string missing;
    };

    // Exit statuses of the launcher itself: the user dismissed the password dialog, or the
    // grant was refused or could not be asked for.
    static constexpr int kDismissedStatus = 126;
    static constexpr int kRefusedStatus = 127;

    virtual ~Authorization() = default;

    // The tool's absolute path, as the policy names it. Touches no file.
    virtual std::string toolPath() const = 0;
    // Starts the tool with administrator rights; `completion` runs on the main executor once
    // the tool has ended (never on the calling thread before this returns). Everything that
    // touches a file happens off the calling thread: the look whether the tool and then the
    // launcher in front of it (pkexec) are executable files for this user (when one is not,
    // nothing is started and the outcome is notFound, naming it), the start and the wait.
    virtual void runTool(std::function<void(Outcome)> completion) = 0;
    // Ends every run still waiting for its grant, so that a password given later runs
    // nothing; their completions still arrive. A tool already running with administrator
    // rights is beyond reach and finishes.
    virtual void endRuns() {}
};

}  // namespace vtl

#pragma once
// Runs a fixed program with fixed arguments and waits for it: no shell, standard input from
// /dev/null, standard output and error captured together. Blocking: call from a worker thread.
#include <optional>
#include <string>
#include <vector>

namespace vtl {

struct CommandResult {
    int exitCode = -1;  // -1 when the program ended by a signal
    std::string output;
};

// Nothing when the program could not be started. `argv[0]` is an absolute path.
std::optional<CommandResult> runCommand(const std::vector<std::string>& argv);

}  // namespace vtl

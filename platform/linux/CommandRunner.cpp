/*
 * Runs a program given by absolute path and collects its combined stdout and stderr through a
 * pipe. It returns nullopt if the call is refused or the spawn fails, and otherwise the output and
 * exit code once the child has ended.
 */
#include "platform/linux/CommandRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TerminationSignals.h"

extern char** environ;

namespace vtl {

std::optional<CommandResult> runCommand(const std::vector<std::string>& args) {
    // Only absolute paths are run; posix_spawn, unlike posix_spawnp, does no PATH search.
    if (args.empty() || args[0].empty() || args[0][0] != '/') return std::nullopt;
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd child. dup2 gives stdout and stderr copies
    // without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const TerminationSignals::ChildSignals childSignals;
    // The parent's write end is closed right after, so read() sees end of file once the child
    // closes its output.
    int rc = ::posix_spawn(&pid, argv[0], &actions, childSignals.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    CommandResult result;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Enough for any message worth showing; the rest is drained and dropped.
        if (result.output.size() < 64 * 1024) result.output.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    // Retries when interrupted, so the child is reaped. A child killed by a signal gets exitCode
    // -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vtl

// Runs a test that is not a test program of ours (a script of the suite, a compiler probe) in
// the surroundings every test program has (support/TestEnvironment.cpp, linked in): a home,
// XDG folders and TMPDIR of its own, the C.UTF-8 locale and umask 022.
//   vtl_in_test_environment <command> [argument...]
// It waits for the command, so that the run's folder goes once the command is done, and ends
// with the command's status (128 + the signal's number when a signal ended it). A termination
// signal sent to it alone is passed on to the command, whose end it then waits for.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kTermination[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t child = 0;

void passOn(int signal) {
    if (child > 0) ::kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: vtl_in_test_environment <command> [argument...]\n", stderr);
        return 2;
    }
    struct sigaction forward {};
    forward.sa_handler = passOn;
    ::sigemptyset(&forward.sa_mask);
    sigset_t termination;
    ::sigemptyset(&termination);
    for (int signal : kTermination) {
        ::sigaction(signal, &forward, nullptr);
        ::sigaddset(&termination, signal);
    }
    // Held until the command's pid is known, so that none arrives with nobody to pass it to.
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("vtl_in_test_environment: fork");
        return 125;
    }
    if (pid == 0) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int signal : kTermination) ::sigaction(signal, &plain, nullptr);
        ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "vtl_in_test_environment: %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    child = pid;
    ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            std::perror("vtl_in_test_environment: waitpid");
            return 125;
        }
    // Returning from main lets the run's folder go.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

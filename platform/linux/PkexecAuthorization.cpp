#include "platform/linux/PkexecAuthorization.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/TerminationSignals.h"
#include "platform/linux/ReadWatch.h"

extern char** environ;

namespace vtl {

struct PkexecAuthorization::Shared {
    std::mutex mutex;
    Executor* main = nullptr;   // null once the owner is gone
    std::set<int> running;      // a pidfd per launcher not yet reaped: signalling one never hits a reused pid
    std::uint64_t endings = 0;  // how often endRuns was called: a run started before one is ended too
};

namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
int openPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
void signalPidfd(int pidfd, int signo) { (void)::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0); }

bool isExecutableFile(const std::string& path) {
    sysfs::ReadWatch::reading(path);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

PkexecAuthorization::PkexecAuthorization(Executor& main, std::string toolPath, std::string launcherPath)
    : shared_(std::make_shared<Shared>()), toolPath_(std::move(toolPath)), launcherPath_(std::move(launcherPath)) {
    shared_->main = &main;
}

PkexecAuthorization::~PkexecAuthorization() {
    std::lock_guard lock(shared_->mutex);
    shared_->main = nullptr;
}

void PkexecAuthorization::endRuns() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->endings;
    // Permitted while pkexec still runs as this user; once it has become the tool (root) the
    // kernel refuses, and the tool finishes.
    for (int pidfd : shared_->running) signalPidfd(pidfd, SIGTERM);
}

void PkexecAuthorization::runTool(std::function<void(Outcome)> completion) {
    std::uint64_t endings = 0;
    {
        std::lock_guard lock(shared_->mutex);
        endings = shared_->endings;
    }
    std::thread([shared = shared_, tool = toolPath_, launcher = launcherPath_, endings,
                 completion = std::move(completion)]() mutable {
        Outcome outcome = runAndWait(*shared, tool, launcher, endings);
        std::lock_guard lock(shared->mutex);
        if (!shared->main) return;
        shared->main->post([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
            completion(std::move(outcome));
        });
    }).detach();
}

Authorization::Outcome PkexecAuthorization::runAndWait(Shared& shared, const std::string& tool,
                                                       const std::string& launcher, std::uint64_t endings) {
    // The tool first: a build run in place lacks it whether pkexec is there or not.
    auto missing = [&]() -> std::optional<std::string> {
        if (!isExecutableFile(tool)) return tool;
        if (!isExecutableFile(launcher)) return launcher;
        return std::nullopt;
    };
    if (auto path = missing()) return Outcome{Outcome::Kind::notFound, 0, *path + " is not an executable file", *path};
    {
        std::lock_guard lock(shared.mutex);
        if (shared.endings != endings)
            return Outcome{Outcome::Kind::failed, 0, "the request was ended before it started", {}};
    }

    std::vector<std::string> args = {launcher, "--disable-internal-agent", tool};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Nothing to read: the password is asked by the desktop's agent, never on our terminal.
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
        return Outcome{Outcome::Kind::failed, 0, std::string("could not make a pipe: ") + std::strerror(errno), {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    pid_t pid = -1;
    sysfs::ReadWatch::reading(launcher);
    const TerminationSignals::ChildSignals childSignals;
    const int rc = ::posix_spawn(&pid, launcher.c_str(), &actions, childSignals.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    const int pidfd = rc == 0 ? openPidfd(pid) : -1;
    if (rc != 0 || pidfd < 0) {
        ::close(errors[0]);
        Outcome out;
        out.kind = (rc == ENOENT || rc == EACCES) ? Outcome::Kind::notFound : Outcome::Kind::failed;
        out.detail = rc != 0 ? "could not start " + launcher + ": " + std::strerror(rc)
                             : std::string("could not watch the launcher: ") + std::strerror(errno);
        // Gone since the look above: name whichever is missing now.
        if (out.kind == Outcome::Kind::notFound) out.missing = missing().value_or(launcher);
        if (rc == 0) ::waitpid(pid, nullptr, 0);
        return out;
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.running.insert(pidfd);
        // Ended while it was being started.
        if (shared.endings != endings) signalPidfd(pidfd, SIGTERM);
    }

    // Pass the error output on while keeping its end, until the launcher has exited.
    const int errorsIn = errors[0];
    std::string tail;
    char buf[1024];
    auto drain = [&] {
        ssize_t n;
        while ((n = ::read(errorsIn, buf, sizeof buf)) > 0) {
            (void)!::write(STDERR_FILENO, buf, std::size_t(n));
            tail.append(buf, std::size_t(n));
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        }
        return n == 0;  // end of the output
    };
    ::fcntl(errorsIn, F_SETFL, O_NONBLOCK);
    bool outputEnded = false;
    for (;;) {
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {errorsIn, POLLIN, 0}};
        const int ready = ::poll(fds, outputEnded ? 1 : 2, -1);
        if (ready < 0 && errno != EINTR) break;
        if (!outputEnded && fds[1].revents) outputEnded = drain();
        if (fds[0].revents) break;
    }
    if (!outputEnded) drain();
    ::close(errorsIn);

    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    {
        std::lock_guard lock(shared.mutex);
        shared.running.erase(pidfd);
        ::close(pidfd);
    }
    Outcome out;
    if (got != pid) {
        out.kind = Outcome::Kind::failed;
        out.detail = std::string("could not wait for the helper: ") + std::strerror(errno);
    } else if (WIFEXITED(status)) {
        out.kind = Outcome::Kind::exited;
        out.status = WEXITSTATUS(status);
        if (out.status == kRefusedStatus && tail.find(kNoAgentText) != std::string::npos)
            out.kind = Outcome::Kind::noAgent;
    } else {
        out.kind = Outcome::Kind::signalled;
        out.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return out;
}

}  // namespace vtl

#include "platform/linux/PkexecAuthorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace vtl {

struct PkexecAuthorization::Shared {
    std::mutex mutex;
    Executor* main = nullptr;  // null once the owner is gone
};

namespace {

bool isExecutableFile(const std::string& path) {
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

bool PkexecAuthorization::toolIsExecutable() const {
    return isExecutableFile(toolPath_) && isExecutableFile(launcherPath_);
}

void PkexecAuthorization::runTool(std::function<void(Outcome)> completion) {
    auto deliver = [shared = shared_, completion = std::move(completion)](Outcome outcome) mutable {
        std::lock_guard lock(shared->mutex);
        if (!shared->main) return;
        shared->main->post([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
            completion(std::move(outcome));
        });
    };

    std::vector<std::string> args = {launcherPath_, "--disable-internal-agent", toolPath_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Nothing to read: the password is asked by the desktop's agent, never on our terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, launcherPath_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Outcome out;
        out.kind = (rc == ENOENT || rc == EACCES) ? Outcome::Kind::notFound : Outcome::Kind::failed;
        out.detail = "could not start " + launcherPath_ + ": " + std::strerror(rc);
        deliver(std::move(out));
        return;
    }

    std::thread([pid, deliver = std::move(deliver)]() mutable {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        Outcome out;
        if (got != pid) {
            out.kind = Outcome::Kind::failed;
            out.detail = std::string("could not wait for the helper: ") + std::strerror(errno);
        } else if (WIFEXITED(status)) {
            out.kind = Outcome::Kind::exited;
            out.status = WEXITSTATUS(status);
        } else {
            out.kind = Outcome::Kind::signalled;
            out.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        deliver(std::move(out));
    }).detach();
}

}  // namespace vtl

#include "platform/TerminationSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vtl {
namespace {

sigset_t makeSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    return set;
}

const sigset_t g_signals = makeSignals();

// A fork's child runs a program of its own (or a few calls before it ends): it has a single
// thread, and no signal thread hears for it.
extern "C" void unblockInChild() { ::pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr); }

}  // namespace

TerminationSignals::TerminationSignals() {
    ::pthread_sigmask(SIG_BLOCK, &g_signals, nullptr);
    signalFd_ = ::signalfd(-1, &g_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || stopFd_ < 0) {
        // Heard by no one, a blocked signal would never end the program: its default action
        // at least does.
        ::pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr);
        if (signalFd_ >= 0) ::close(signalFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        signalFd_ = stopFd_ = -1;
        return;
    }
    static std::once_flag atFork;
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, unblockInChild); });
    thread_ = std::thread([this] { run(); });
}

TerminationSignals::~TerminationSignals() {
    if (stopFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(signalFd_);
    ::close(stopFd_);
}

void TerminationSignals::hear(std::function<void(int)> handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TerminationSignals::run() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
            // Called under the lock: hear() returns only once a handler it replaces is done.
            const std::lock_guard lock(mutex_);
            if (!handler_) ::_exit(0);
            handler_(int(info.ssi_signo));
        }
    }
}

TerminationSignals::ChildSignals::ChildSignals() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&mask, s);
    ::posix_spawnattr_setsigmask(&attributes_, &mask);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
}

TerminationSignals::ChildSignals::~ChildSignals() { ::posix_spawnattr_destroy(&attributes_); }

}  // namespace vtl

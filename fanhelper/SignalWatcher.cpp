/*
 * Turns chosen signals into handler calls on the executor: a thread waits on a signalfd and an
 * eventfd, posting the handler once per signal read. The destructor writes the eventfd to stop
 * that thread, joins it, then closes both descriptors.
 */
#include "fanhelper/SignalWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vtl {

SignalWatcher::SignalWatcher(const sigset_t& signals, Executor& executor, std::function<void(int)> handler)
    : executor_(executor), handler_(std::move(handler)) {
    signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If either descriptor failed, no thread starts and no signal is ever handled.
    if (signalFd_ >= 0 && stopFd_ >= 0) thread_ = std::thread([this] { loop(); });
}

SignalWatcher::~SignalWatcher() {
    if (stopFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (signalFd_ >= 0) ::close(signalFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void SignalWatcher::loop() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop wins over pending signals, which are then not posted.
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        // The descriptor is nonblocking, so this drains every queued signal and ends when none is
        // left.
        while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
            int signo = int(info.ssi_signo);
            executor_.post([this, signo] { handler_(signo); });
        }
    }
}

}  // namespace vtl

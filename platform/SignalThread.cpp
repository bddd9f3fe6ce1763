/*
 * Reads blocked signals from a non-blocking signalfd on a thread of its own, waiting in poll. An
 * eventfd is the stop line: the destructor writes to it so the thread leaves poll and can be
 * joined. If either descriptor fails, no thread starts.
 */
#include "platform/SignalThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vtl {

SignalThread::SignalThread(const sigset_t& taken, std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    signalFd_ = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ >= 0 && stopFd_ >= 0) thread_ = std::thread([this] { run(); });
}

SignalThread::~SignalThread() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends the thread's loop.
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void SignalThread::run() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // EINTR is retried; any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked first, so signals still pending are left unread.
        if (fds[1].revents) return;
        // Reading until a short read drains every queued signal; on the non-blocking fd, an empty
        // queue fails instead of blocking.
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) onSignal_(int(info.ssi_signo));
    }
}

}  // namespace vtl

#include "platform/qt/UnixSignalNotifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vtl {
namespace {

std::atomic<int> g_writeFd{-1};
int g_readFd = -1;

extern "C" void onSignal(int sig) {
    const int saved = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] auto n = ::write(fd, &byte, 1);  // full pipe: the signal is already pending
    }
    errno = saved;
}

}  // namespace

UnixSignalNotifier::UnixSignalNotifier(std::initializer_list<int> sigs, QObject* parent) : QObject(parent) {
    int fds[2];
    if (g_writeFd.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_readFd = fds[0];
    g_writeFd.store(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(g_readFd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalNotifier::drain);
    for (int sig : sigs) {
        if (count_ >= std::size(installed_)) break;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (::sigaction(sig, &sa, nullptr) == 0) installed_[count_++] = sig;
    }
}

UnixSignalNotifier::~UnixSignalNotifier() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < count_; ++i) ::signal(installed_[i], SIG_DFL);
    notifier_.reset();
    const int w = g_writeFd.exchange(-1);
    ::close(w);
    ::close(g_readFd);
    g_readFd = -1;
}

void UnixSignalNotifier::drain() {
    unsigned char buf[32];
    for (;;) {
        const ssize_t n = ::read(g_readFd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit received(buf[i]);
    }
}

}  // namespace vtl

#include "platform/qt/UnixSignalNotifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace vtl {
namespace {

std::atomic<bool> g_toLoop{false};
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
int g_installed[8] = {};
std::size_t g_count = 0;

extern "C" void onSignal(int sig) {
    if (!g_toLoop.load(std::memory_order_relaxed)) ::_exit(0);
    const int saved = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] auto n = ::write(fd, &byte, 1);  // full pipe: the signal is already pending
    }
    errno = saved;
}

}  // namespace

bool UnixSignalNotifier::exitOnSignals(std::initializer_list<int> sigs) {
    if (g_writeFd.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        g_readFd = fds[0];
        g_writeFd.store(fds[1]);
    }
    for (int sig : sigs) {
        if (std::find(g_installed, g_installed + g_count, sig) != g_installed + g_count) continue;
        if (g_count >= std::size(g_installed)) break;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (::sigaction(sig, &sa, nullptr) == 0) g_installed[g_count++] = sig;
    }
    return true;
}

UnixSignalNotifier::UnixSignalNotifier(std::initializer_list<int> sigs, QObject* parent) : QObject(parent) {
    if (!exitOnSignals(sigs)) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_readFd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalNotifier::drain);
    g_toLoop.store(true);
}

UnixSignalNotifier::~UnixSignalNotifier() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < g_count; ++i) ::signal(g_installed[i], SIG_DFL);
    g_count = 0;
    g_toLoop.store(false);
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

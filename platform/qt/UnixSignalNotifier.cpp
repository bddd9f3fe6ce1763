/*
 * Passes the installed termination signals to the event loop through a non-blocking pipe: the
 * handler writes each signal number as a byte, and drain() reads them on the loop and emits
 * received(). The handler also writes to a second pipe, whose watchdog thread waits for the loop's
 * taken count to reach the raised count and ends the process if it does not in time. The handler,
 * the loop and the watchdog share process-wide state, and while no notifier is armed a signal ends
 * the process at once.
 */
#include "platform/qt/UnixSignalNotifier.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace vtl {
namespace {

std::atomic<bool> g_toLoop{false};
std::atomic<int> g_writeFd{-1};
int g_readFd = -1;
int g_installed[8] = {};
std::size_t g_count = 0;

// The watchdog's side: each signal handed to the loop is counted and told to the watchdog's
// own pipe; the loop counts what it has taken.
std::atomic<unsigned> g_raised{0};
std::atomic<int> g_watchWriteFd{-1};
int g_watchReadFd = -1;
std::mutex g_takenMutex;
std::condition_variable g_takenChanged;
unsigned g_taken = 0;           // guarded by g_takenMutex
bool g_watchdogStopping = false;  // guarded by g_takenMutex
std::function<void(int)> g_quitting;  // guarded by g_takenMutex

extern "C" void onSignal(int sig) {
    // Only async-signal-safe calls may run here, so _exit is used rather than exit, and no
    // destructors or exit handlers run.
    if (!g_toLoop.load(std::memory_order_relaxed)) ::_exit(0);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    // A full pipe: the signal is already pending, and the loop has not taken those either.
    if (fd >= 0 && ::write(fd, &byte, 1) == 1) g_raised.fetch_add(1);
    const int watchFd = g_watchWriteFd.load(std::memory_order_relaxed);
    if (watchFd >= 0) [[maybe_unused]] auto n = ::write(watchFd, &byte, 1);
    errno = saved;
}

}  // namespace

bool UnixSignalNotifier::exitOnSignals(std::initializer_list<int> sigs) {
    // The loop's pipe is made only once; O_NONBLOCK keeps the handler's write from blocking on a
    // full pipe and lets drain() stop on an empty one.
    if (g_writeFd.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        g_readFd = fds[0];
        g_writeFd.store(fds[1]);
    }
    for (int sig : sigs) {
        // Signals already installed are skipped. At most eight are kept, and any beyond that keep
        // their old disposition, yet true is still returned.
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

UnixSignalNotifier::UnixSignalNotifier(std::initializer_list<int> sigs, std::chrono::milliseconds answerWithin,
                                       GiveUp giveUp, QObject* parent)
    : QObject(parent) {
    if (!exitOnSignals(sigs)) return;
    int watchFds[2];
    if (::pipe2(watchFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_watchReadFd = watchFds[0];
    {
        const std::lock_guard lock(g_takenMutex);
        g_watchdogStopping = false;
        g_quitting = nullptr;
        // The counts start level, so the watchdog waits only for signals raised after this point.
        g_taken = g_raised.load();
    }
    watchdog_ = std::thread([this, answerWithin, giveUp = std::move(giveUp)] { watch(answerWithin, giveUp); });
    g_watchWriteFd.store(watchFds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(g_readFd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalNotifier::drain);
    // This is set last: until now the handler exits instead of writing to pipes that are still
    // being set up.
    g_toLoop.store(true);
}

UnixSignalNotifier::~UnixSignalNotifier() {
    if (!notifier_) return;
    // Handlers go back to default before g_toLoop drops, and each write end is swapped to -1, so a
    // handler still running skips its write.
    for (std::size_t i = 0; i < g_count; ++i) ::signal(g_installed[i], SIG_DFL);
    g_count = 0;
    g_toLoop.store(false);
    notifier_.reset();
    {
        const std::lock_guard lock(g_takenMutex);
        // The stop flag ends a wait_for in watch(), and the zero byte ends its poll, since no
        // signal number is zero; join() comes before the pipes are closed, so the thread never
        // reads a closed descriptor.
        g_watchdogStopping = true;
        g_quitting = nullptr;
    }
    g_takenChanged.notify_all();
    const int watchFd = g_watchWriteFd.exchange(-1);
    const unsigned char stop = 0;
    [[maybe_unused]] auto n = ::write(watchFd, &stop, 1);
    watchdog_.join();
    ::close(watchFd);
    ::close(g_watchReadFd);
    g_watchReadFd = -1;
    const int w = g_writeFd.exchange(-1);
    ::close(w);
    ::close(g_readFd);
    g_readFd = -1;
}

void UnixSignalNotifier::quitting(std::function<void(int)> onSignal) {
    {
        const std::lock_guard lock(g_takenMutex);
        g_quitting = std::move(onSignal);
    }
    // A signal already waiting for the loop is the shut-down's now.
    g_takenChanged.notify_all();
}

void UnixSignalNotifier::drain() {
    unsigned char buf[32];
    for (;;) {
        const ssize_t n = ::read(g_readFd, buf, sizeof buf);
        if (n <= 0) break;
        {
            const std::lock_guard lock(g_takenMutex);
            // The signals are counted before received() is emitted, so a slot that runs long does
            // not make the watchdog give up on a signal the loop has already taken.
            g_taken += static_cast<unsigned>(n);
        }
        g_takenChanged.notify_all();
        for (ssize_t i = 0; i < n; ++i) emit received(buf[i]);
    }
}

void UnixSignalNotifier::watch(std::chrono::milliseconds answerWithin, GiveUp giveUp) {
    // The signals are the handler's to take on the other threads; this one only waits.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        pollfd p{g_watchReadFd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char buf[32];
        const ssize_t n = ::read(g_watchReadFd, buf, sizeof buf);
        if (n <= 0) continue;
        int signalNumber = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 0) return;  // the notifier goes
            signalNumber = buf[i];
        }
        // This is read after the watch byte, which the handler writes after its own fetch_add, so
        // any count this signal added is already included.
        const unsigned raised = g_raised.load();
        std::unique_lock lock(g_takenMutex);
        // The difference is read as signed so the test survives wrap-around: a taken count of
        // 4294967295 with a raised count of 2 gives -3, which is still not taken.
        auto taken = [raised] { return int(g_taken - raised) >= 0; };
        g_takenChanged.wait_for(lock, answerWithin, [&] { return g_watchdogStopping || g_quitting || taken(); });
        if (g_watchdogStopping) return;
        // This is checked before g_quitting, so a signal the loop took is not also handed to
        // onSignal.
        if (taken()) continue;
        if (g_quitting) {
            // Called outside the lock: it logs, and quitting() may be waiting for the lock.
            auto onSignal = g_quitting;
            lock.unlock();
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != 0) onSignal(buf[i]);
            continue;
        }
        lock.unlock();
        int status = 0;
        if (giveUp) {
            status = giveUp(signalNumber);
        } else {
            std::fprintf(stderr,
                         "Vantorel: signal %d was not taken within %lld ms (the program is held); ending at once\n",
                         signalNumber, static_cast<long long>(answerWithin.count()));
            std::fflush(stderr);
        }
        ::_exit(status);
    }
}

}  // namespace vtl

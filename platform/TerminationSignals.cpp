#include "platform/TerminationSignals.h"

#include <pthread.h>
#include <unistd.h>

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
    thread_.emplace(g_signals, [this](int signalNumber) {
        // Called under the lock: hear() returns only once a handler it replaces is done.
        const std::lock_guard lock(mutex_);
        if (!handler_) ::_exit(0);
        handler_(signalNumber);
    });
    if (!thread_->ok()) {
        // Heard by no one, a blocked signal would never end the program: its default action
        // at least does.
        thread_.reset();
        ::pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr);
        return;
    }
    static std::once_flag atFork;
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, unblockInChild); });
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::hear(std::function<void(int)> handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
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

#pragma once
#include <signal.h>
#include <spawn.h>

#include <functional>
#include <mutex>
#include <optional>

#include "platform/SignalThread.h"

namespace vtl {

// SIGTERM, SIGINT and SIGHUP, heard by one thread of their own that touches no file.
//
// The kernel gives a signal sent to the process to one of its threads that does not block it.
// A thread held in a call on a disk that does not answer (a read on a dead network folder) is
// given it just the same, and never runs a handler: the signal would wait for as long as the
// disk. So these signals are blocked in every thread, from the first line of `main` (a thread
// starts with the mask of the thread that starts it), and only this thread takes them, from a
// signalfd, whatever the others are doing. The programs the program starts get them unblocked
// again: a fork's child at once (the toolkit's detached start forks so), a posix_spawn through
// ChildSignals.
class TerminationSignals {
  public:
    // Made first in `main`, before any other thread exists. Until hear() names a handler, a
    // signal ends the program at once with status 0: nothing has started yet that needs an
    // orderly end. Where no signalfd can be had, the signals are left as they were (ok() false).
    TerminationSignals();
    // The signals stay blocked: one arriving after this is left pending as the program ends.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on each signal goes to `handler`, on the signals' thread: it must not touch a file
    // nor wait for another thread, which may be the one held. Returns once a call of the handler
    // it replaces has returned, so that what that one used may go.
    void hear(std::function<void(int signalNumber)> handler);
    bool ok() const { return thread_.has_value(); }

    // posix_spawn attributes that start a program with these signals unblocked, as a new
    // program expects them.
    class ChildSignals {
      public:
        ChildSignals();
        ~ChildSignals();
        ChildSignals(const ChildSignals&) = delete;
        ChildSignals& operator=(const ChildSignals&) = delete;
        const posix_spawnattr_t* get() const { return &attributes_; }

      private:
        posix_spawnattr_t attributes_;
    };

  private:
    std::mutex mutex_;
    std::function<void(int)> handler_;    // guarded by mutex_
    std::optional<SignalThread> thread_;  // last: it goes first, before what it calls
};

}  // namespace vtl

#pragma once
#include <atomic>
#include <functional>

#include "platform/Log.h"
#include "platform/QuitDeadline.h"
#include "platform/async/Executor.h"

namespace vtl {

// What a termination signal does to the running program, heard on the signals' own thread
// (TerminationSignals). The first one starts the quit's bound at once, whether the event loop
// runs yet or not and whether the GUI thread is free or held, says so, and asks the event loop
// to quit: a loop that takes it runs the orderly quit (the fans handed back, the last writes
// waited for) within that bound; a GUI thread held in its start or in a call on a disk that does
// not answer never takes it, and the bound ends the program, naming what it gives up. A signal
// once the quit is under way (a second one, or one after the menu's Quit) is the quit's: said,
// and the bound holds.
class QuitOnSignal {
  public:
    // `quitLoop` runs on `main` and ends the event loop.
    QuitOnSignal(QuitDeadline& quit, Log& log, Executor& main, std::function<void()> quitLoop);

    // On the signals' thread: touches no file and waits for no other thread.
    void signalled(int signalNumber);
    // The event loop runs (its first turn): a signal from now on waits for the loop to take it.
    void loopRunning() { loopRunning_.store(true); }
    // The quit is under way, without a signal or after one (once the event loop has ended):
    // later signals are its own.
    void quitting() { asked_.store(true); }
    // Whether the quit has been asked for: a start that has not reached its event loop yet skips it.
    bool asked() const { return asked_.load(); }

  private:
    QuitDeadline& quit_;
    Logger log_;
    Executor& main_;
    std::function<void()> quitLoop_;
    std::atomic<bool> loopRunning_{false};
    std::atomic<bool> asked_{false};
};

}  // namespace vtl

#include "platform/QuitOnSignal.h"

#include <fmt/format.h>

namespace vtl {

QuitOnSignal::QuitOnSignal(QuitDeadline& quit, Log& log, Executor& main, std::function<void()> quitLoop)
    : quit_(quit), log_(log.category("app")), main_(main), quitLoop_(std::move(quitLoop)) {}

void QuitOnSignal::signalled(int signalNumber) {
    if (asked_.exchange(true)) {
        quit_.signalled(signalNumber);
        return;
    }
    // Named at the bound, unless the loop takes the signal and the teardown names its own steps.
    quit_.step(loopRunning_.load() ? fmt::format("waiting for the event loop to take signal {}", signalNumber)
                                   : std::string("starting"));
    // The bound first: the log's own disk may be the one that does not answer.
    quit_.begin();
    log_.info("Received signal {}, quitting", signalNumber);
    main_.post(quitLoop_);
}

}  // namespace vtl

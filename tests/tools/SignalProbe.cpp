// The termination signals' path in a process of its own, with the notifier the program uses.
//   SignalProbe held <answer-ms>      the GUI thread never comes back to its loop after READY
//   SignalProbe orderly <answer-ms> <quit-ms>
//                                     the loop takes the signal; the shut-down it starts takes
//                                     <quit-ms> on the GUI thread and ends with status 3
// Prints READY once the notifier is set up (the loop is about to run, or held at once).
#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/qt/UnixSignalNotifier.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    const std::chrono::milliseconds answerWithin(std::atoi(argv[2]));
    vtl::UnixSignalNotifier::exitOnSignals({SIGTERM, SIGINT, SIGHUP});
    QCoreApplication app(argc, argv);
    vtl::UnixSignalNotifier notifier({SIGTERM, SIGINT, SIGHUP}, answerWithin);
    if (mode == "held") {
        std::puts("READY");
        std::fflush(stdout);
        // As a GUI thread blocked in a read that never returns: no event is handled again.
        for (;;) ::pause();
    }
    if (mode != "orderly" || argc < 4) return 2;
    const std::chrono::milliseconds quitTakes(std::atoi(argv[3]));
    QObject::connect(&notifier, &vtl::UnixSignalNotifier::received, &app, [quitTakes] {
        std::puts("TAKEN");
        std::fflush(stdout);
        // A shut-down that holds the GUI thread longer than the answer may take.
        std::this_thread::sleep_for(quitTakes);
        QCoreApplication::exit(3);
    });
    QTimer::singleShot(0, [] {
        std::puts("READY");
        std::fflush(stdout);
    });
    return app.exec();
}

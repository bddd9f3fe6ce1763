// The termination signals' path in a process of its own, with the notifier the program uses.
//   SignalProbe held <answer-ms>      the GUI thread never comes back to its loop after READY
//   SignalProbe held-giving-up <answer-ms>
//                                     the same, with a give-up that prints GAVE UP <signal> and
//                                     picks status 4
//   SignalProbe orderly <answer-ms> <quit-ms>
//                                     the loop takes the signal; the shut-down it starts takes
//                                     <quit-ms> on the GUI thread and ends with status 3
//   SignalProbe quitting <answer-ms> <quit-ms>
//                                     the same, but once the loop has ended the shut-down hears
//                                     the signals (prints HEARD <signal>) for the <quit-ms> it
//                                     takes after the loop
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
    vtl::UnixSignalNotifier::GiveUp giveUp;
    if (mode == "held-giving-up")
        giveUp = [](int sig) {
            std::printf("GAVE UP %d\n", sig);
            std::fflush(stdout);
            return 4;
        };
    vtl::UnixSignalNotifier notifier({SIGTERM, SIGINT, SIGHUP}, answerWithin, giveUp);
    if (mode == "held" || mode == "held-giving-up") {
        std::puts("READY");
        std::fflush(stdout);
        // As a GUI thread blocked in a read that never returns: no event is handled again.
        for (;;) ::pause();
    }
    if ((mode != "orderly" && mode != "quitting") || argc < 4) return 2;
    const std::chrono::milliseconds quitTakes(std::atoi(argv[3]));
    const bool inLoop = mode == "orderly";
    QObject::connect(&notifier, &vtl::UnixSignalNotifier::received, &app, [quitTakes, inLoop] {
        std::puts("TAKEN");
        std::fflush(stdout);
        // A shut-down that holds the GUI thread longer than the answer may take.
        if (inLoop) std::this_thread::sleep_for(quitTakes);
        QCoreApplication::exit(3);
    });
    QTimer::singleShot(0, [] {
        std::puts("READY");
        std::fflush(stdout);
    });
    const int status = app.exec();
    if (inLoop) return status;
    notifier.quitting([](int sig) {
        std::printf("HEARD %d\n", sig);
        std::fflush(stdout);
    });
    std::puts("QUITTING");
    std::fflush(stdout);
    std::this_thread::sleep_for(quitTakes);
    return status;
}

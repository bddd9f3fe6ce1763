// The termination signals' path in a process of its own, made as the program makes it: the
// signals blocked and heard by their own thread from the first line, the quit's bound started by
// the first one, the event loop asked to quit.
//   SignalProbe early                  no quit yet: a signal ends it at once
//   SignalProbe held-at-start <ms>     the GUI thread is held before its loop ever runs
//   SignalProbe held <ms>              the loop runs, then the GUI thread is held for good
//   SignalProbe orderly <ms> <quit-ms> the loop takes the signal and ends with status 3; the
//                                      teardown after it takes <quit-ms> on the GUI thread
//   SignalProbe children               prints the blocked signals of the programs it starts
// <ms> is the quit's bound. Prints READY once a signal finds what the mode sets up, QUITTING
// once the teardown runs, and the log's lines (on the same output).
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/Log.h"
#include "platform/QuitDeadline.h"
#include "platform/QuitOnSignal.h"
#include "platform/TerminationSignals.h"
#include "platform/async/Clock.h"
#include "platform/linux/CommandRunner.h"
#include "platform/qt/QtExecutor.h"

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

// As a GUI thread in a call on a disk that does not answer: it never comes back.
[[noreturn]] void holdForGood() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    char c;
    for (;;) [[maybe_unused]] auto n = ::read(fds[0], &c, 1);
}

// The blocked signals of a program started each way the program starts one (no shell between:
// a shell may set a mask of its own).
int children() {
    if (auto r = vtl::runCommand({"/bin/grep", "SigBlk", "/proc/self/status"}))
        std::printf("posix_spawn %s", r->output.c_str());
    std::fflush(stdout);
    if (const pid_t pid = ::fork(); pid == 0) {
        std::fputs("fork ", stdout);
        std::fflush(stdout);
        ::execl("/bin/grep", "grep", "SigBlk", "/proc/self/status", nullptr);
        ::_exit(127);
    } else {
        ::waitpid(pid, nullptr, 0);
    }
    // Detached, as the desktop's programs are started: its output through a pipe of our own.
    int out[2];
    if (::pipe(out) != 0) return 1;
    QProcess detached;
    detached.setProgram(QStringLiteral("/bin/grep"));
    detached.setArguments({QStringLiteral("SigBlk"), QStringLiteral("/proc/self/status")});
    detached.setStandardOutputFile(QStringLiteral("/proc/self/fd/%1").arg(out[1]));
    if (!detached.startDetached()) return 1;
    ::close(out[1]);
    char text[256] = {};
    [[maybe_unused]] auto n = ::read(out[0], text, sizeof text - 1);
    std::printf("startDetached %s", text);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vtl::TerminationSignals terminationSignals;
    if (argc < 2) return 2;
    const std::string_view mode = argv[1];
    // The log on the same output as the probe's own lines.
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    QCoreApplication app(argc, argv);
    if (mode == "children") return children();
    if (mode == "early") {
        say("READY");
        holdForGood();
    }
    if (argc < 3) return 2;
    const std::chrono::milliseconds bound(std::atoi(argv[2]));
    vtl::SystemClock clock;
    vtl::QtExecutor main(clock);
    vtl::Log log(std::make_shared<vtl::StderrLogSink>());
    vtl::QuitDeadline quit(log, clock, bound);
    vtl::QuitOnSignal onSignal(quit, log, main, [] { QCoreApplication::exit(3); });
    terminationSignals.hear([&onSignal](int sig) { onSignal.signalled(sig); });
    if (mode == "held-at-start") {
        say("READY");
        holdForGood();
    }
    main.post([&] {
        onSignal.loopRunning();
        say("READY");
        if (mode == "held") holdForGood();
    });
    if (mode != "held" && (mode != "orderly" || argc < 4)) return 2;
    const int status = onSignal.asked() ? 0 : app.exec();
    onSignal.quitting();
    quit.begin();
    quit.step("tearing down");
    say("QUITTING");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    terminationSignals.hear([&quit](int sig) { quit.signalled(sig); });
    return quit.finished(status);
}

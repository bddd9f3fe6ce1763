// The application's fan-control road in a process of its own, for the tests that run it
// against the real fan helper: the Linux platform over a fixture tree, the helper installer on
// a temporary socket, the routing writer and the controller, and the same quit path as the
// program. Commands arrive one per line on standard input; what the controller publishes is
// printed one event per line.
//
//   refresh | consent | enable | verify <fan> | set <fan> <rpm> | auto | wall <seconds> | quit
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "Services/FanControl/FanHelperConnection.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/SMCFanController.h"
#include "platform/Platform.h"
#include "platform/async/LoopExecutor.h"
#include "platform/async/WorkerPool.h"
#include "platform/sim/SimulatedServiceRegistration.h"

using namespace vtl;

namespace {

// Real time, with a wall clock the test may set back or forth.
class ShiftableClock final : public Clock {
  public:
    WallTime wallNow() const override { return system_.wallNow() + std::chrono::seconds(offset_.load()); }
    TimePoint continuousNow() const override { return system_.continuousNow(); }
    void shiftWall(long long seconds) { offset_ += seconds; }

  private:
    SystemClock system_;
    std::atomic<long long> offset_{0};
};

void emit(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string kindName(SMCFanController::StateKind k) {
    using K = SMCFanController::StateKind;
    switch (k) {
        case K::blocked: return "blocked";
        case K::unsupported: return "unsupported";
        case K::needsConsent: return "needsConsent";
        case K::unverified: return "unverified";
        case K::verifying: return "verifying";
        case K::ready: return "ready";
        case K::manual: return "manual";
    }
    return "?";
}

std::string arg(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = arg(argc, argv, "--root");
    const std::string socket = arg(argc, argv, "--socket");
    const std::string audit = arg(argc, argv, "--audit-log");
    const std::string defaultsFile = arg(argc, argv, "--defaults");
    const std::string cap = arg(argc, argv, "--cap-seconds");
    if (root.empty() || socket.empty() || audit.empty() || defaultsFile.empty()) {
        std::fputs("usage: driver --root R --socket S --audit-log A --defaults D [--cap-seconds N]\n", stderr);
        return 2;
    }

    ShiftableClock clock;
    LoopExecutor loop(clock);
    ThreadWorkerPool workers(1);
    Log log(Log::systemSink());
    Runtime rt{loop, clock, workers, log};
    auto platform = makeLinuxPlatform(rt, root, std::make_unique<JsonFileUserDefaults>(defaultsFile, log, clock));
    SimulatedServiceRegistration registration;  // the unit is enabled; this process may use it
    auto installer = std::make_shared<FanHelperInstaller>(rt, registration, socketConnector(socket, ::getuid()));

    SMCFanController::Config config;
    config.auditLogPath = audit;
    if (!cap.empty()) config.maxManualSession = std::chrono::seconds(std::stoll(cap));
    std::unique_ptr<SMCFanController> controller;
    // What the driver reports has its audit lines in the file already.
    auto report = [&controller](const std::string& line) {
        if (controller) controller->auditLog().flush();
        emit(line);
    };
    CancellableSet printing;
    loop.post([&] {
        controller = std::make_unique<SMCFanController>(rt, *platform, *platform->defaults, nullptr, installer, config);
        printing.add(controller->state().sink(
            [report](const auto& s) { report("state " + kindName(s.kind) + " " + s.message); }));
        printing.add(controller->statusNote().sink([report](const std::string& n) { report("note " + n); }));
        printing.add(controller->forcedTargets().sink([report](const std::map<int, int>& m) {
            std::string line = "forced";
            for (auto [fan, rpm] : m) line += fmt::format(" {}:{}", fan, rpm);
            report(line);
        }));
        printing.add(installer->state.sink([report](FanHelperInstaller::State s) {
            report("helper " + std::string(FanHelperInstaller::stateName(s)));
        }));
    });

    // Standard input is read on its own thread; each command runs on the main loop.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            loop.post([&, line] {
                std::istringstream in(line);
                std::string command;
                in >> command;
                int a = 0, b = 0;
                if (command == "refresh") installer->refresh();
                if (command == "consent") controller->setConsentGiven(true);
                if (command == "enable") controller->setEnabled(true);
                if (command == "verify" && in >> a) (void)controller->verifyOnThisMac(a);
                if (command == "set" && in >> a >> b) controller->setManual(a, b);
                if (command == "auto") controller->restoreAuto();
                if (command == "wall" && in >> a) clock.shiftWall(a);
                if (command == "quit") loop.quit(0);
                report("done " + command);
            });
            if (line == "quit") break;
        }
    });
    int code = loop.run();
    // The program's own quit path, after its main loop has ended.
    controller->applicationWillTerminate();
    report("terminated");
    printing.clear();
    controller.reset();
    installer.reset();
    workers.waitIdle();
    input.detach();
    std::_Exit(code);
}

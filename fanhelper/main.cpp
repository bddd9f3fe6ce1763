// VantorelFanHelper: the privileged fan daemon. Run as root by systemd; returns every fan it
// forced to automatic control at start, on every signal that would end it, and when the
// application stops renewing its lease. "--probe" prints the fans' SMC readings instead and
// changes nothing; "--restore-only" hands back what a helper that ended left forced.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fanhelper/AuditLog.h"
#include "fanhelper/FanHelperOptions.h"
#include "fanhelper/FanHelperService.h"
#include "fanhelper/HelperSMC.h"
#include "platform/ErrorText.h"
#include "platform/Platform.h"
#include "platform/SMCFanKeys.h"
#include "platform/SignalThread.h"
#include "platform/Version.h"
#include "platform/async/LoopExecutor.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "platform/xpc/ListenerLock.h"
#include "platform/xpc/XPCListener.h"
#include "shared/FanControlConstants.h"
#include "shared/FanControlXPCExporter.h"

using namespace vtl;

namespace {

// Every signal whose default action ends the process, but for the faults a process raises on
// itself (those leave the restore to the unit's stop hook): each one returns the fans to
// automatic before the process exits.
sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
                  SIGPWR, SIGSTKFLT})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

void printLine(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// A decoded reading as a whole number toward zero; an em dash when there is none.
std::string probeNumber(std::optional<double> v) {
    constexpr double limit = 9.2e18;  // inside the range of a signed 64-bit integer
    if (!v || !std::isfinite(*v) || std::fabs(*v) >= limit) return "\u2014";
    return std::to_string(static_cast<long long>(std::trunc(*v)));
}

int runProbe(SMCService* service, const std::filesystem::path& hwmonRoot) {
    HelperSMC smc(service);
    // The hwmon source opens only where a chip shows a fan (applesmc also with temperatures
    // alone, and then counts no fan).
    const bool opened = !smc.open();
    const int n = opened ? smc.fanCount() : 0;
    if (n <= 0) {
        if (opened) smc.close();
        std::fprintf(stderr, "VantorelFanHelper: no fans found: no hwmon chip in %s shows a fan\n",
                     (hwmonRoot / "sys/class/hwmon").c_str());
        return 1;
    }
    printLine(fmt::format("fanCount={}", n));
    for (int i = 0; i < n; ++i) {
        auto key = [i](const char* suffix) { return smcfan::keyOrNone(i, suffix); };
        auto md = smc.readByte(key("Md"));
        printLine(fmt::format("Fan {}: Ac={} Tg={} Mn={} Mx={} Md={}", i, probeNumber(smc.readNumber(key("Ac"))),
                              probeNumber(smc.readNumber(key("Tg"))), probeNumber(smc.readNumber(key("Mn"))),
                              probeNumber(smc.readNumber(key("Mx"))), md ? std::to_string(*md) : "\u2014"));
    }
    smc.close();
    return 0;
}

// Record names in one line of the log each, and no more of them than an administrator reads.
constexpr std::size_t kNamedStrays = 8;

// After the service has stopped (systemd's ExecStopPost), whatever the way it ended: every fan
// a helper forced back to automatic. The records of the fans it forced are walked first, as
// the chips are now; then the fans whose way back is no record, by their mode key. Never while
// a helper serves: that one hands back its own fans, and holds the lock this takes.
int runRestoreOnly(SMCService* service, ForcedFanRecords* records, const std::filesystem::path& socket, Logger& log) {
    auto lock = xpc::ListenerLock::take(socket);
    if (!lock.held()) {
        if (lock.heldByAnother())
            log.error("A fan helper serves on {} and hands back the fans it forced itself: nothing restored",
                      socket.string());
        else
            log.error("Cannot tell whether a fan helper serves ({}): nothing restored", lock.error());
        return 1;
    }
    std::set<int> restored, recordedFans, walked, failed;
    // Records that match no fan now, with why.
    std::vector<std::string> strays;
    auto noteRefusals = [&] {
        if (records)
            for (const auto& text : records->takeRefusals()) log.error("{}", AuditLog::escaped(text, 1024));
    };
    if (records) {
        auto walk = records->handBack();
        if (walk.unreadable) {
            // Nothing can be said of the fans it forced: never reported as restored.
            log.error(
                "Cannot read the records of the fans this helper forced: {}; nothing restored, and any fan it "
                "forced is still forced",
                errorText(*walk.unreadable));
            return 1;
        }
        recordedFans = walk.recordedFans;
        std::size_t unplaced = 0;
        for (const auto& record : walk.records) {
            if (record.fan) walked.insert(*record.fan);
            if (!record.kept) continue;
            const std::string why = AuditLog::escaped(*record.kept, 1024);
            if (record.fan) {
                failed.insert(*record.fan);
                log.error("restore of fan {} failed: {}", *record.fan, why);
            } else if (unplaced++ < kNamedStrays) {
                strays.push_back(fmt::format("the fan of record {} ({})", AuditLog::escaped(record.name, 255), why));
            }
        }
        if (unplaced > kNamedStrays)
            strays.push_back(fmt::format("the fans of {} more records", unplaced - kNamedStrays));
        for (int fan : walked)
            if (!failed.contains(fan)) restored.insert(fan);
        noteRefusals();
    }
    HelperSMC smc(service);
    if (auto failure = smc.open()) {
        // No SMC: no fan anybody could have forced by its key.
        log.notice("SMC open failed: {}; nothing to restore by the fans' keys", failure->text());
    } else {
        const int count = smc.fanCount();
        for (int i = 0; i < std::max(count, 1); ++i) {
            const std::string key = smcfan::keyOrNone(i, "Md");
            if (walked.contains(i)) continue;
            if (recordedFans.contains(i)) {
                // No record: whatever mode the fan is in, this helper did not set it, unless it
                // is the fan of a record no fan could be matched to.
                if (smc.readByte(key) != 1) continue;
                if (strays.empty())
                    log.notice("Fan {} stays in the manual mode that another program set", i);
                else
                    log.notice("Fan {} stays in manual mode: another program set it, or it is the fan of a record "
                               "no fan could be matched to",
                               i);
                continue;
            }
            // Only fans a key names by its digit can have been forced by their key.
            if (!smcfan::controllable(i)) continue;
            // A hand-back is done once the chip reads its mode back: a fan it kept in manual
            // mode fails here like one whose write was refused.
            if (auto failure = smc.writeByte(key, 0)) {
                // A fan without a mode control (a fan input with no pwm of its own) was never forced.
                if (failure->meansNoControl()) continue;
                noteRefusals();
                log.error("restore of fan {} failed: {}", i, failure->text());
                failed.insert(i);
                continue;
            }
            // Counted only once it reads automatic: a fan that another program put in manual mode
            // is left as it is (the helper never forced it) and is not counted as restored.
            if (smc.readByte(key) == 1) {
                log.notice("Fan {} stays in the manual mode that another program set", i);
                continue;
            }
            restored.insert(i);
        }
        noteRefusals();
    }
    log.notice("Restored {} fan(s) to automatic", restored.size());
    if (failed.empty() && strays.empty()) return 0;
    std::vector<std::string> still;
    if (!failed.empty()) still.push_back(fmt::format("fan(s) {}", fmt::join(failed, ", ")));
    still.insert(still.end(), strays.begin(), strays.end());
    log.error("Still forced, not returned to automatic: {}", fmt::join(still, "; "));
    return 1;
}

// Runs `work` (a start, a stop hook's hand-back) on a thread of its own while this thread runs
// the loop that hears the signals. Its result; nothing when a signal ended the wait first: a
// file or a driver that does not answer may hold the work, and a held thread cannot be taken
// back, so the caller then ends the process without waiting for it.
std::optional<int> whileHearingSignals(LoopExecutor& loop, const std::function<int()>& work) {
    struct Outcome {
        std::atomic<bool> finished{false};
        int result = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread worker([&loop, work, outcome] {
        outcome->result = work();
        outcome->finished = true;
        loop.post([&loop] { loop.quit(0); });
    });
    loop.run();
    if (!outcome->finished) {
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    return outcome->result;
}

// Ends the process at once, for a signal heard while its work is held: no destructor waits
// for a thread that may never come back.
[[noreturn]] void endHeld(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask and the signals reach
    // only the signalfd.
    const sigset_t mask = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // An audit log at the file-size limit fails its write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    // The command line first: help and a bad line touch no log, socket or fan.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = FanHelperOptions::parse(args, &error);
    if (!options) {
        std::fprintf(stderr, "VantorelFanHelper: %s\n\n%s", error.c_str(), FanHelperOptions::usage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(FanHelperOptions::usage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        printLine(fmt::format("VantorelFanHelper {}", kVersion));
        return 0;
    }

    Log logRoot(Log::systemSink());
    Logger log = logRoot.category("FanHelperMain");

    SystemClock clock;
    LoopExecutor loop(clock);
    // The signals are heard from here on, also while a start or a stop hook is held by a file
    // or a driver that does not answer: what is held then is told, and the process ends.
    std::optional<int> heard;
    bool serving = false;
    std::function<void(int)> onSignalWhileServing;
    const auto onSignal = [&](int signo) {
        if (serving) return onSignalWhileServing(signo);
        if (!heard) heard = signo;
        loop.quit(1);
    };
    SignalThread signals(mask, [&loop, &onSignal](int signo) { loop.post([&onSignal, signo] { onSignal(signo); }); });
    if (!signals.ok() && !options->probe) {
        log.error("signalfd failed; exiting rather than running without a shutdown restore");
        return 1;
    }
    auto signalName = [](int signo) {
        const char* name = ::sigabbrev_np(signo);
        return name ? fmt::format("SIG{}", name) : std::to_string(signo);
    };

    InlineWorkerPool noWorkers;  // the platform's sources do their own threading
    Runtime platformRuntime{loop, clock, noWorkers, logRoot};
    auto platform =
        options->smc == FanHelperOptions::SMCBackend::simulated
            ? makeSimulatedMac(platformRuntime, std::make_unique<MemoryUserDefaults>())
            : makeLinuxPlatform(platformRuntime, options->hwmonRoot, std::make_unique<MemoryUserDefaults>());
    // The hwmon SMC keeps a record of each fan it forced: the way back walks them.
    ForcedFanRecords* records = nullptr;
    if (options->smc == FanHelperOptions::SMCBackend::system) {
        auto hwmon = std::make_unique<LinuxHwmonSMCService>(options->hwmonRoot, options->enableStateFolder);
        records = hwmon.get();
        platform->smc = std::move(hwmon);
    }

    if (options->probe) return runProbe(platform->smc.get(), options->hwmonRoot);
    if (options->restoreOnly) {
        auto code = whileHearingSignals(
            loop, [&] { return runRestoreOnly(platform->smc.get(), records, options->socketPath, log); });
        if (!code) {
            log.error(
                "{} while handing back the fans, which a file or a driver holds: exiting; the fans of the "
                "records left are still forced",
                signalName(heard.value_or(SIGTERM)));
            endHeld(1);
        }
        return *code;
    }

    // The socket first: a helper that cannot serve (another one serves there already) ends
    // without touching a fan, which the start would return to automatic under the other's feet.
    xpc::XPCListenerOptions listenerOptions;
    listenerOptions.socketPath = options->socketPath;
    listenerOptions.policy.group = xpc::PeerPolicy::groupNamed(FanControlConstants::clientGroup);
    listenerOptions.policy.extraUid = options->allowedUid;
    if (!options->testMode) listenerOptions.socketGroup = listenerOptions.policy.group;
    xpc::XPCListener listener(listenerOptions, log, clock);
    if (auto failure = listener.bind()) {
        log.error("Cannot listen: {}; not starting", *failure);
        return 1;
    }

    // The service's queue runs on its own thread; the main thread only runs signal handlers
    // and the timers that hop onto that queue.
    ThreadWorkerPool smcThread(1);
    FanHelperService::Config config;
    config.auditLogPath = options->auditLogPath;
    config.records = records;
    if (options->lease) config.lease = *options->lease;
    FanHelperService service(loop, clock, smcThread, logRoot, platform->smc.get(), *platform->sysctl, config);

    onSignalWhileServing = [&](int signo) {
        if (signo != SIGINT) log.notice("{} \u2014 restoring automatic fans and exiting", signalName(signo));
        if (service.shutdownReleasing()) {
            loop.quit(0);
        } else {
            log.error("Exiting with a fan still forced: the restore-only stop hook is the last resort");
            loop.quit(1);
        }
    };
    if (!whileHearingSignals(loop, [&] {
            service.startup();
            return 0;
        })) {
        log.error(
            "{} while starting, which a file or a driver holds: exiting without serving; the stop hook "
            "hands back what it can",
            signalName(heard.value_or(SIGTERM)));
        endHeld(1);
    }
    serving = true;
    if (heard) {
        // Heard as the start ended: handled as while serving, and nobody is served.
        onSignalWhileServing(*heard);
    } else {
        listener.resume(FanControlXPCExporter::handler(service));
        log.notice("Fan helper listening on {}", options->socketPath.string());
    }

    int code = loop.run();
    listener.stop();
    return code;
}

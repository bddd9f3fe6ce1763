#include "Services/Coordinator/MetricsCoordinator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "Services/Localization/Localization.h"
#include "Services/System/HistoryCSVExporter.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "platform/async/TaskGroup.h"

namespace vtl {

namespace {

constexpr double kBackgroundHogWindowSeconds = 1800;

double usedFraction(const MemoryStats& m) {
    if (m.totalBytes == 0) return 0;
    return std::clamp(static_cast<double>(m.usedBytes) / static_cast<double>(m.totalBytes), 0.0, 1.0);
}

double pressureBoost(MemoryStats::Pressure p) {
    switch (p) {
        case MemoryStats::Pressure::normal: return 0;
        case MemoryStats::Pressure::warning: return 0.2;
        case MemoryStats::Pressure::critical: return 0.4;
    }
    return 0;
}

template <class T>
Publisher<std::monostate> signalOf(const Published<T>& published) {
    return map<T, std::monostate>(published.changes(), [](const T&) { return std::monostate{}; });
}

// Collapses the signals sent while the main thread is busy with one piece of work (a tick
// changes a dozen readings in a row) into one signal on the next turn of the main loop.
Publisher<std::monostate> coalescedPerTurn(Publisher<std::monostate> source, Executor& main) {
    return Publisher<std::monostate>([source = std::move(source), &main](Publisher<std::monostate>::Handler h) {
        struct State {
            bool posted = false;
            bool alive = true;
        };
        auto st = std::make_shared<State>();
        auto handler = std::make_shared<Publisher<std::monostate>::Handler>(std::move(h));
        auto inner = std::make_shared<Cancellable>(source.sink([st, handler, &main](const std::monostate&) {
            if (st->posted) return;
            st->posted = true;
            main.post([st, handler] {
                st->posted = false;
                if (st->alive) (*handler)(std::monostate{});
            });
        }));
        return Cancellable([st, inner] {
            st->alive = false;
            inner->cancel();
        });
    });
}

}  // namespace

std::string_view MetricsCoordinator::modeName(PollingMode mode) {
    switch (mode) {
        case PollingMode::active: return "active";
        case PollingMode::background: return "background";
        case PollingMode::batterySaver: return "batterySaver";
        case PollingMode::suspended: return "suspended";
    }
    return "";
}

MetricsCoordinator::MetricsCoordinator(Runtime& rt, Platform& platform, OwnedObjects owned, UserDefaults& defaults,
                                       Localization& localization)
    : rt_(rt),
      platform_(platform),
      log_(rt.log.category("MetricsCoordinator")),
      owned_(std::move(owned)),
      defaults_(defaults),
      localization_(localization) {
    preferences.set(DisplayPreferences::load(defaults_, log_, rt_.clock.wallNow()));

    owned_.memoryPressure->autoRelieveOnPressure.set(preferences.value().autoRelieveOnPressure);
    owned_.memoryPressure->attach(owned_.memory.get(), owned_.processes.get());
    pushPreferences(preferences.value());

    // The loaded value is current at subscription time and is not passed; the first value
    // written afterwards always is, later ones only when they differ from the one before.
    WeakAnchor weak = anchor_.weak();
    preferencesPersistence_ = removeDuplicates(preferences.changes()).sink([weak](const DisplayPreferences& p) {
        auto* self = weak.get();
        if (!self) return;
        p.save(self->defaults_);
        self->pushPreferences(p);
        // The loop fixes its pace when it starts: a new interval restarts a running loop at
        // once, whichever view stored it.
        if (self->refreshTask_ &&
            DisplayPreferences::clampedRefreshInterval(p.refreshIntervalSeconds) != self->loopSetting_)
            self->start();
    });

    setStaleAfter(seconds(kStaleIntervals *
                          DisplayPreferences::clampedRefreshInterval(preferences.value().refreshIntervalSeconds)));
    if (!isRunningTests()) observeSystemPower();
    bridgeNestedMonitorChanges();
    forwardOwnChanges();
}

MetricsCoordinator::~MetricsCoordinator() {
    anchor_.reset();
    cancelRefreshTask();
    // Whoever still waits for a tick waits for nothing now.
    tickWaiters_.clear();
}

void MetricsCoordinator::pushPreferences(const DisplayPreferences& p) {
    owned_.memoryPressure->autoRelieveOnPressure.set(p.autoRelieveOnPressure);
    owned_.hogDetector->isEnabled.set(p.hogDetectorEnabled);
    BackgroundHogDetector::Configuration config;
    config.cpuThreshold = p.hogCPUThreshold;
    config.minDurationSeconds = p.hogMinDurationSeconds;
    config.windowSeconds = kBackgroundHogWindowSeconds;
    owned_.hogDetector->configuration.set(config);
    // An unknown code looks texts up in English and stays stored as it is.
    localization_.setPreference(std::string_view(p.languageCode));
}

// ---- Polling modes and the loop ----

void MetricsCoordinator::setPollingMode(PollingMode mode) {
    if (mode == pollingMode_.value()) return;
    log_.info("Polling mode → {}", modeName(mode));
    pollingMode_.set(mode);
    if (mode == PollingMode::suspended) {
        cancelRefreshTask();
    } else {
        start();
    }
}

void MetricsCoordinator::start() {
    cancelRefreshTask();
    const PollingMode mode = pollingMode_.value();
    if (mode == PollingMode::suspended) return;
    loopSetting_ = DisplayPreferences::clampedRefreshInterval(preferences.value().refreshIntervalSeconds);
    double interval = loopSetting_;
    if (mode == PollingMode::batterySaver) interval *= 2.0;
    setStaleAfter(seconds(kStaleIntervals * interval));
    refreshTask_.emplace(runLoop(anchor_.weak(), rt_.main, seconds(interval)));
    log_.info("MetricsCoordinator started (mode={}, interval={:f}s)", modeName(mode), interval);
}

void MetricsCoordinator::setStaleAfter(Duration limit) {
    staleAfter_ = limit;
    kernelFiles_.setStaleAfter(limit);
    owned_.thermal->setStaleAfter(limit);
    owned_.temperature->setStaleAfter(limit);
    owned_.network->setStaleAfter(limit);
    owned_.battery->setStaleAfter(limit);
    owned_.fan->setStaleAfter(limit);
}

void MetricsCoordinator::cancelRefreshTask() {
    if (!refreshTask_) return;
    refreshTask_->cancel();
    refreshTask_.reset();
}

Task<void> MetricsCoordinator::runLoop(WeakAnchor weak, Executor& main, Duration interval) {
    // The task is detached from its caller: its first tick runs as a later item of the main
    // loop, and not at all when the task was cancelled before then.
    co_await resumeOn(main);
    for (;;) {
        if (co_await isCancelled()) co_return;
        MetricsCoordinator* self = weak.get();
        if (!self) co_return;
        // A tick still running (the replaced loop's, or one the user asked for) ends first; a
        // loop cancelled meanwhile begins none.
        bool begin = true;
        if (self->ticking_) begin = co_await self->awaitTurn();
        if (co_await isCancelled()) co_return;
        if (begin) co_await self->tick();
        if (!co_await sleepFor(main, interval)) co_return;
    }
}

void MetricsCoordinator::observeSystemPower() {
    Workspace* workspace = platform_.workspace.get();
    if (!workspace) return;
    WeakAnchor weak = anchor_.weak();
    Executor& main = rt_.main;
    workspaceObservers_.sleepToken = workspace->observeWillSleep([weak, &main] {
        main.post([weak] {
            if (auto* self = weak.get()) self->setPollingMode(PollingMode::suspended);
        });
    });
    workspaceObservers_.wakeToken = workspace->observeDidWake([weak, &main] {
        main.post([weak] {
            if (auto* self = weak.get()) self->setPollingMode(PollingMode::background);
        });
    });
}

void MetricsCoordinator::checkOnBattery(std::function<void(bool onBattery)> answer) {
    batteryQuestions_.push_back(std::move(answer));
    // One read out at a time, so that a power source that hangs holds one worker; questions
    // asked meanwhile are answered by a read begun after them.
    if (!batteryReadOut_) readOnBattery();
}

void MetricsCoordinator::readOnBattery() {
    batteryReadOut_ = true;
    rt_.workers.submit([power = platform_.powerState.get(), questions = std::exchange(batteryQuestions_, {}),
                        weak = anchor_.weak(), &main = rt_.main]() mutable {
        const bool onBattery = power && power->isOnBattery();
        main.post([questions = std::move(questions), weak, onBattery] {
            for (const auto& answer : questions) answer(onBattery);
            auto* self = weak.get();
            if (!self) return;
            self->batteryReadOut_ = false;
            if (!self->batteryQuestions_.empty()) self->readOnBattery();
        });
    });
}

std::optional<std::string> MetricsCoordinator::settingsStorageProblem() const { return defaults_.storageProblem(); }

// ---- Change bridge ----

void MetricsCoordinator::bridgeNestedMonitorChanges() {
    auto& o = owned_;
    std::vector<Publisher<std::monostate>> sources{
        signalOf(o.cpu->latest),
        signalOf(o.gpu->latest),
        signalOf(o.gpu->isAvailable),
        signalOf(o.memory->latest),
        signalOf(o.memory->pressure),
        signalOf(o.thermal->latest),
        signalOf(o.thermal->isStale()),
        signalOf(o.temperature->latest),
        signalOf(o.temperature->isStale()),
        signalOf(o.network->latest),
        signalOf(o.network->isStale()),
        signalOf(o.battery->latest),
        signalOf(o.battery->isStale()),
        signalOf(o.processes->processes),
        signalOf(o.processes->isLoading),
        signalOf(o.processes->lastRefresh),
        signalOf(o.diskIO->latest),
        signalOf(o.diskIO->isStale()),
        signalOf(o.fan->latest),
        signalOf(o.fan->isStale()),
        signalOf(o.ane->latest),
        signalOf(o.hogDetector->hogs),
        signalOf(o.hogDetector->configuration),
        signalOf(o.hogDetector->isEnabled),
    };
    WeakAnchor weak = anchor_.weak();
    // With nobody observing (no page on screen) a change has nobody to announce to: it is
    // dropped before it costs a posted turn and a throttle window on the main loop.
    const Subject<std::monostate>* observers = &objectWillChange_;
    Publisher<std::monostate> merged = merge(std::move(sources));
    Publisher<std::monostate> observed([merged, observers](Publisher<std::monostate>::Handler h) {
        return merged.sink([observers, h = std::move(h)](const std::monostate& v) {
            if (observers->subscriberCount() > 0) h(v);
        });
    });
    auto throttled =
        throttleLatest(coalescedPerTurn(std::move(observed), rt_.main), rt_.main, rt_.clock, kBridgeThrottle);
    nestedMonitorBridges_.add(throttled.sink([weak](const std::monostate&) {
        if (auto* self = weak.get()) self->objectWillChange_.send({});
    }));
}

void MetricsCoordinator::forwardOwnChanges() {
    auto forward = [this](Publisher<std::monostate> p) {
        ownChangeForwarding_.add(p.sink([this](const std::monostate&) { objectWillChange_.send({}); }));
    };
    forward(signalOf(preferences));
    for (auto* series : {&cpuHistory_, &pCoreHistory_, &eCoreHistory_, &gpuHistory_, &memoryHistory_, &diskReadHistory_,
                         &diskWriteHistory_, &aneHistory_})
        forward(signalOf(*series));
    forward(signalOf(criticalMetric_));
    forward(signalOf(pollingMode_));
}

// ---- The tick ----

bool MetricsCoordinator::needsCPU() const {
    const auto& p = preferences.value();
    return pollingMode_.value() == PollingMode::active || p.showCPU || p.menuBarLiveCPU || p.alertCPUEnabled ||
           p.menuBarCompact;
}

bool MetricsCoordinator::needsSubsystem(Subsystem s) const {
    if (pollingMode_.value() == PollingMode::active) return true;
    const auto& p = preferences.value();
    if (p.menuBarCompact) return true;
    switch (s) {
        case Subsystem::gpu: return p.showGPU || p.menuBarLiveGPU || p.alertGPUEnabled;
        case Subsystem::memory:
            return p.showMemory || p.menuBarLiveMemory || p.alertMemoryEnabled || p.alertPressureEnabled ||
                   p.autoRelieveOnPressure;
        case Subsystem::temperature: return p.showThermal || p.menuBarLiveTemp || p.alertTempEnabled;
        case Subsystem::disk: return p.showDiskIO || p.menuBarLiveDisk || p.alertDiskEnabled;
        case Subsystem::fan: return p.showFan || p.menuBarLiveFan || p.alertFanEnabled;
    }
    return false;
}

MetricsCoordinator::SamplingNeeds MetricsCoordinator::samplingNeeds() const {
    SamplingNeeds n;
    n.cpu = needsCPU();
    n.gpu = needsSubsystem(Subsystem::gpu);
    n.memory = needsSubsystem(Subsystem::memory);
    n.temperature = needsSubsystem(Subsystem::temperature);
    n.disk = needsSubsystem(Subsystem::disk);
    n.fan = needsSubsystem(Subsystem::fan);
    return n;
}

// A monitor keeps its previous reading when a sample fails; the tick goes on. A sample that
// fails on every tick is logged once, then counted, then its recovery.
RepeatedFaultLog& MetricsCoordinator::refreshFault(std::string_view what) {
    auto it = refreshFaults_.find(what);
    if (it == refreshFaults_.end())
        it = refreshFaults_.try_emplace(std::string(what), log_, rt_.clock, fmt::format("{} refresh", what)).first;
    return it->second;
}

void MetricsCoordinator::logFailure(std::string_view what, const std::exception& e) {
    refreshFault(what).failed("{} refresh failed: {}", what, e.what());
}

void MetricsCoordinator::refreshSucceeded(std::string_view what) {
    if (auto it = refreshFaults_.find(what); it != refreshFaults_.end()) it->second.succeeded();
}

Task<void> MetricsCoordinator::awaitChild(Task<void>& child, std::string_view what) {
    if (!child.valid()) co_return;
    try {
        co_await child;
        refreshSucceeded(what);
    } catch (const std::exception& e) {
        logFailure(what, e);
    }
}

void MetricsCoordinator::noteHungReads(TimePoint tickStart) {
    // A hung read says nothing of its own: it neither fails nor returns, and later ticks skip
    // its source. Each hang is said once, when it passes the limit, and again when it is back.
    auto note = [this](std::string_view what, bool hung) {
        auto it = hungReads_.find(what);
        if (!hung) {
            if (it != hungReads_.end()) it->second.succeeded();
            return;
        }
        if (it == hungReads_.end())
            it = hungReads_.try_emplace(std::string(what), log_, rt_.clock, fmt::format("{} read", what), "hang").first;
        if (!it->second.isFailing())
            it->second.failed("{} read has not returned for {} s or more: its readings are unknown until it does", what,
                              std::llround(toSeconds(staleAfter_)));
    };
    const auto& o = owned_;
    note("CPU", kernelFiles_.cpuOverdue());
    note("Memory", kernelFiles_.memoryOverdue());
    note("Disk", o.diskIO->isStale().value());
    note("GPU",
         gpuSample_.task.valid() && !gpuSample_.task.isDone() && tickStart - gpuSample_.startedAt >= staleAfter_);
    note("Thermal state", o.thermal->isStale().value());
    note("Temperature", o.temperature->isStale().value());
    note("Fan", o.fan->isStale().value());
    note("Network", o.network->isStale().value());
    note("Battery", o.battery->isStale().value());
}

void MetricsCoordinator::reportRead(std::string_view what, const std::exception_ptr& error) {
    if (!error) {
        refreshSucceeded(what);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logFailure(what, e);
    } catch (...) {
        refreshFault(what).failed("{} refresh failed", what);
    }
}

Task<void> MetricsCoordinator::refreshAll() {
    bool begin = true;
    if (ticking_) begin = co_await awaitTurn();
    if (begin) co_await tick();
}

Task<bool> MetricsCoordinator::awaitTurn() {
    const std::uint64_t next = ticksBegun_ + 1;
    for (;;) {
        co_await tickEnded();
        // Another caller that waited too began the next tick: its end serves this one.
        if (ticksBegun_ >= next) {
            if (ticksEnded_ >= next) co_return false;
            continue;
        }
        co_return true;
    }
}

void MetricsCoordinator::endTick() {
    ticking_ = false;
    ++ticksEnded_;
    // Resumed as later items of the main loop, in the order they came, and only while the
    // coordinator is there.
    for (auto& waiter : std::exchange(tickWaiters_, {})) {
        rt_.main.post([weak = anchor_.weak(), waiter = std::move(waiter)]() mutable {
            if (weak.get()) waiter.resume();
        });
    }
}

Task<void> MetricsCoordinator::tick() {
    ticking_ = true;
    ++ticksBegun_;
    // Also when the tick is destroyed unfinished, which may be after the coordinator went.
    struct Ending {
        WeakAnchor weak;
        ~Ending() {
            if (auto* self = weak.get()) self->endTick();
        }
    } ending{anchor_.weak()};
    const SamplingNeeds needs = samplingNeeds();
    const PollingMode modeAtStart = pollingMode_.value();

    // Every sample reads on a worker and publishes here; they all run at once and the tick
    // waits for them together, for a bounded time. A source whose read has not come back by
    // then keeps its last reading, and later ticks skip it until it does.
    TaskGroup samples(
        rt_.main, [this](std::string_view what, const std::exception& e) { logFailure(what, e); },
        [this](std::string_view what) { refreshSucceeded(what); });
    // The engines take one sample at a time. One that an earlier tick stopped waiting for is
    // not asked for again until it is back, or a blocked read would have one more sample
    // queued behind it every tick.
    const TimePoint startedAt = rt_.clock.continuousNow();
    auto stillOut = [&](const EngineSample& last) {
        return last.task.valid() && !last.task.isDone() && startedAt - last.startedAt >= kSampleWait;
    };
    auto engineSample = [&](EngineSample& last, auto& monitor, std::string_view what) {
        if (stillOut(last)) {
            if (startedAt - last.startedAt >= staleAfter_) monitor.markOld();
            return;
        }
        last = EngineSample{monitor.refresh(), startedAt};
        samples.add(last.task, what);
    };
    // The kernel's own files in one job: one hand-off out and one back for all of them. Only
    // the reads that may wait on a device (sensors, GPUs, batteries) run apart, each on its own.
    if (needs.cpu || needs.memory || needs.disk)
        samples.add(kernelFiles_.sample(needs.cpu, needs.memory, needs.disk), "Kernel files");
    if (needs.gpu) engineSample(gpuSample_, *owned_.gpu, "GPU");
    samples.add(owned_.thermal->refresh(), "Thermal state");
    if (needs.temperature) samples.add(owned_.temperature->refresh(), "Temperature");
    if (needs.fan) samples.add(owned_.fan->refresh(), "Fan");
    if (pollingMode_.value() == PollingMode::active) {
        samples.add(owned_.network->refresh(), "Network");
        // The battery temperature of the newest temperature reading: this tick's own one is
        // being read alongside.
        std::optional<double> batteryC;
        if (const auto& t = owned_.temperature->latest.value()) batteryC = t->batteryC;
        samples.add(owned_.battery->refresh(batteryC, platform_.powerState.get()), "Battery");
    }
    noteHungReads(startedAt);
    co_await samples.waitAtMost(kSampleWait);
    // A read still out holds a worker: the work queued behind it has a spare now, not a tick
    // later.
    if (samples.pending() > 0) rt_.workers.replaceHeldJobs();

    const TimePoint now = rt_.clock.continuousNow();
    const bool wantsProcesses = pollingMode_.value() == PollingMode::active || preferences.value().hogDetectorEnabled;
    // On the continuous clock: a wall clock set back or forward neither stalls the list nor
    // starts a pass early.
    const bool processesDue = !lastProcessRefresh_ || toSeconds(now - *lastProcessRefresh_) >= kProcessRefreshSeconds;
    // The tick does not wait for the list: a pass that does not come back holds the list and
    // the hog detector, not the tick; no other pass starts while it is out.
    const bool passOut = processPass_.valid() && !processPass_.isDone();
    if (wantsProcesses && processesDue && !passOut) {
        lastProcessRefresh_ = now;
        processPass_ = refreshProcesses();
    }

    // Histories grow only from ticks that began while a window was visible.
    if (modeAtStart == PollingMode::active) appendHistory(now, rt_.clock.wallNow());

    criticalMetric_.set(resolveCriticalMetric());

    // An old reading is none: its monitor publishes it unknown (the fans with unknown speeds).
    owned_.alerts->evaluate(preferences.value(), owned_.cpu->latest.value(), owned_.gpu->latest.value(),
                            owned_.memory->latest.value(), owned_.thermal->latest.value(),
                            owned_.temperature->latest.value(), owned_.fan->latest.value());
}

Task<void> MetricsCoordinator::refreshProcesses() {
    Task<void> pass = owned_.processes->refresh();
    co_await awaitChild(pass, "Process list");
    owned_.hogDetector->observe(owned_.processes->processes.value());
}

// ---- Histories and the critical metric ----

void MetricsCoordinator::appendHistory(TimePoint time, WallTime wall) {
    auto append = [time, wall](Published<HistorySeries>& series, double value) {
        series.modify([&](HistorySeries& s) {
            appendTrimmed(s, HistoryPoint{time, wall, value}, kHistoryWindowSeconds, kHistorySlack);
        });
    };
    // A CPU reading goes in once: a tick that measured nothing new (no tick counted since the
    // last sample, or the read still out) adds no point of its own.
    if (const auto& cpu = owned_.cpu->latest.value(); cpu && cpu->timestamp != cpuInHistory_) {
        cpuInHistory_ = cpu->timestamp;
        append(cpuHistory_, cpu->totalUsage);
        // A cluster without cores has no history: its mean of nothing is no reading.
        if (!cpu->pPerCore.empty()) append(pCoreHistory_, cpu->pCoreUsage);
        if (!cpu->ePerCore.empty()) append(eCoreHistory_, cpu->eCoreUsage);
    }
    if (const auto& gpu = owned_.gpu->latest.value()) append(gpuHistory_, gpu->deviceUtilization);
    if (const auto& memory = owned_.memory->latest.value()) append(memoryHistory_, usedFraction(*memory));
    if (const auto& disk = owned_.diskIO->latest.value()) {
        if (disk->bytesReadPerSecond) append(diskReadHistory_, *disk->bytesReadPerSecond);
        if (disk->bytesWrittenPerSecond) append(diskWriteHistory_, *disk->bytesWrittenPerSecond);
    }
    if (const auto& utilization = owned_.ane->latest.value().utilization) append(aneHistory_, *utilization);
}

bool MetricsCoordinator::isMetricEnabled(std::string_view id) const {
    const auto& p = preferences.value();
    if (id == "cpu") return p.showCPU;
    if (id == "gpu") return p.showGPU && owned_.gpu->isAvailable.value();
    if (id == "memory") return p.showMemory;
    if (id == "thermal") return p.showThermal;
    if (id == "disk") return p.showDiskIO;
    if (id == "fan") return p.showFan;
    return false;
}

std::string MetricsCoordinator::resolveCriticalMetric() const {
    struct Score {
        std::string_view id;
        double value;
    };
    std::vector<Score> scores;
    scores.reserve(6);
    if (const auto& cpu = owned_.cpu->latest.value()) scores.push_back({"cpu", cpu->totalUsage});
    if (const auto& gpu = owned_.gpu->latest.value()) scores.push_back({"gpu", gpu->deviceUtilization});
    if (const auto& m = owned_.memory->latest.value())
        scores.push_back({"memory", std::min(usedFraction(*m) + pressureBoost(m->pressure), 1.0)});
    if (const auto& t = owned_.temperature->latest.value(); t && t->cpuMaxC)
        scores.push_back({"thermal", std::clamp((*t->cpuMaxC - 60.0) / 35.0, 0.0, 1.0)});
    if (auto load = owned_.fan->latest.value().averageLoad()) scores.push_back({"fan", *load});
    if (const auto& d = owned_.diskIO->latest.value(); d && d->bytesReadPerSecond && d->bytesWrittenPerSecond)
        scores.push_back({"disk", std::min((*d->bytesReadPerSecond + *d->bytesWrittenPerSecond) / 524288000.0, 1.0)});

    const auto& priority = preferences.value().compactPriority;
    auto rank = [&](std::string_view id) {
        auto it = std::find(priority.begin(), priority.end(), id);
        return static_cast<std::size_t>(it - priority.begin());  // not listed: after every listed id
    };
    // A linear pick rather than a sort: a reading that is not a number must not break the order.
    const Score* best = nullptr;
    for (const auto& s : scores) {
        if (!isMetricEnabled(s.id)) continue;
        if (!best || s.value > best->value || (s.value == best->value && rank(s.id) < rank(best->id))) best = &s;
    }
    if (best) return std::string(best->id);
    return priority.empty() ? std::string("cpu") : priority.front();
}

std::string MetricsCoordinator::exportHistoryCSV() const {
    HistoryCSVExporter::Series series{
        trimmed(cpuHistory_.value(), kHistoryWindowSeconds),
        trimmed(pCoreHistory_.value(), kHistoryWindowSeconds),
        trimmed(eCoreHistory_.value(), kHistoryWindowSeconds),
        trimmed(gpuHistory_.value(), kHistoryWindowSeconds),
        trimmed(memoryHistory_.value(), kHistoryWindowSeconds),
        trimmed(diskReadHistory_.value(), kHistoryWindowSeconds),
        trimmed(diskWriteHistory_.value(), kHistoryWindowSeconds),
        trimmed(aneHistory_.value(), kHistoryWindowSeconds),
    };
    return HistoryCSVExporter::makeCSV(series);
}

void MetricsCoordinator::writeHistoryCSV(std::filesystem::path file, std::function<void(std::error_code)> done) const {
    exportWriter_.submit([csv = exportHistoryCSV(), file = std::move(file), done = std::move(done), &main = rt_.main] {
        // A data file: a new one is as readable as the user's umask makes new files. It goes
        // where the user chose, into a folder that is there: none is made for it.
        const std::error_code outcome = writeFileAtomicallyIntoExistingFolder(file, csv, 0666);
        main.post([done, outcome] { done(outcome); });
    });
}

}  // namespace vtl

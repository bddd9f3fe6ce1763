#pragma once
#include <coroutine>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/HistoryPoint.h"
#include "Services/CPU/CPUMonitor.h"
#include "Services/Coordinator/KernelFiles.h"
#include "Services/Devices/BatteryMonitor.h"
#include "Services/Devices/DiskIOMonitor.h"
#include "Services/Devices/NetworkMonitor.h"
#include "Services/Devices/SystemInfoService.h"
#include "Services/FanControl/SMCFanController.h"
#include "Services/GPU/GPUMonitor.h"
#include "Services/Memory/MemoryMonitor.h"
#include "Services/Memory/MemoryPressureService.h"
#include "Services/Memory/MemoryPurgeService.h"
#include "Services/Sensors/ANEMonitor.h"
#include "Services/Sensors/FanMonitor.h"
#include "Services/Sensors/TemperatureService.h"
#include "Services/Sensors/ThermalMonitor.h"
#include "Services/System/AlertsService.h"
#include "Services/System/BackgroundHogDetector.h"
#include "Services/System/LoginItemService.h"
#include "Services/System/ProcessManager.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/Runtime.h"
#include "platform/async/Resumption.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/Task.h"
#include "platform/async/WorkerPool.h"
#include "platform/async/WriterThread.h"
#include "platform/observe/Cancellable.h"
#include "platform/observe/Published.h"
#include "platform/observe/Publisher.h"

namespace vtl {

class Localization;
class UserDefaults;

// The hub of the application: owns every monitor and service, keeps the user's settings and
// hands them to the services that follow them, keeps the metric histories and the compact menu
// bar's metric, and runs the sampling loop. Main thread only; build it with
// makeMetricsCoordinator() (Services/Coordinator/CoordinatorFactory.h).
//
// What it uses of the objects it owns (keep these members when replacing one of them):
//   Every sampled monitor has `latest` and a `Task<void> refresh()` that reads off the main
//   thread and publishes on it:
//   CPUMonitor, GPUMonitor, MemoryMonitor: `latest` (Published<optional<reading>>);
//       GPUMonitor::isAvailable (Published<bool>).
//   ThermalMonitor: `latest` (Published<ThermalStats>).
//   TemperatureService: `latest` (Published<optional<TemperatureReading>> with optional
//       `cpuMaxC` and `batteryC`).
//   NetworkMonitor, DiskIOMonitor: `latest` (Published<optional<reading>>).
//   The tick reads CPU usage, memory and disk in one worker job through their split samples:
//       CPUMonitor `sampleClock`, `readUsage`, `publish`; MemoryMonitor `beginSample`, `read`,
//       `publish`; DiskIOMonitor `beginRead`, `read`, `finishRead`.
//   BatteryMonitor: `latest` (Published<optional<BatteryReading>>),
//       `refresh(std::optional<double> temperatureC, bool lowPowerModeEnabled)`.
//   FanMonitor: `latest` (Published<FanStats>; its fans' speeds optional, unknown while the
//       read is overdue).
//   The six that read files (thermal state to fans) also have `isStale()` (Published<bool>)
//       and `setStaleAfter(Duration)`; CPUMonitor, GPUMonitor and MemoryMonitor `markOld()`.
//   ANEMonitor: `latest` (Published<ANEReading>); never refreshed.
//   ProcessManager: `processes`, `isLoading`, `lastRefresh` (Published), `Task<void> refresh()`.
//   MemoryPressureService: `autoRelieveOnPressure` (Published<bool>),
//       `attach(MemoryMonitor*, ProcessManager*)`.
//   BackgroundHogDetector: `isEnabled`, `configuration`, `hogs` (Published), its
//       `Configuration{cpuThreshold, minDurationSeconds, windowSeconds}`,
//       `observe(const std::vector<ProcessSnapshot>&)`.
//   AlertsService: `evaluate(prefs, cpu, gpu, memory, thermal, temperature, fan)`, the readings
//       as std::optional, the fans as FanStats.
//   LoginItemService, SystemInfoService, MemoryPurgeService, SMCFanController: only held.
// The change bridge re-publishes the `latest` and `isStale()` of the monitors,
// GPUMonitor::isAvailable, MemoryMonitor::pressure, the three published members of
// ProcessManager and of BackgroundHogDetector.
class MetricsCoordinator {
  public:
    enum class PollingMode { active, background, batterySaver, suspended };

    // The objects the coordinator owns, created in this order (see makeMetricsCoordinator).
    struct OwnedObjects {
        std::unique_ptr<CPUMonitor> cpu;
        std::unique_ptr<GPUMonitor> gpu;
        std::unique_ptr<MemoryMonitor> memory;
        std::unique_ptr<ThermalMonitor> thermal;
        std::unique_ptr<TemperatureService> temperature;
        std::unique_ptr<NetworkMonitor> network;
        std::unique_ptr<BatteryMonitor> battery;
        std::unique_ptr<ProcessManager> processes;
        std::unique_ptr<MemoryPressureService> memoryPressure;
        std::unique_ptr<LoginItemService> loginItem;
        std::unique_ptr<AlertsService> alerts;
        std::unique_ptr<SystemInfoService> systemInfo;
        std::unique_ptr<MemoryPurgeService> memoryPurge;
        std::unique_ptr<DiskIOMonitor> diskIO;
        std::unique_ptr<FanMonitor> fan;
        std::unique_ptr<ANEMonitor> ane;
        std::unique_ptr<BackgroundHogDetector> hogDetector;
        std::unique_ptr<SMCFanController> fanControl;
    };

    static constexpr double kHistoryWindowSeconds = 3600;
    static constexpr int kHistorySlack = 64;
    static constexpr double kProcessRefreshSeconds = 5.0;
    static constexpr Duration kBridgeThrottle = std::chrono::milliseconds(50);
    // How long a tick waits for its samples: reads take microseconds; one that takes longer
    // publishes when it comes back, and the tick goes on with the last readings.
    static constexpr Duration kSampleWait = std::chrono::milliseconds(250);
    // A reading whose next read has been out for this many intervals of the loop is old: the
    // monitors make it unknown (no reading, shown as the dash, acted on by no alert) until a
    // read comes back.
    static constexpr int kStaleIntervals = 3;
    // The spare threads of the workers that run the samples. Reads take microseconds and a
    // pass of the process list milliseconds: a job busy for 100 ms is held (a read that hangs,
    // a save behind a slow disk), so that a tick that stops waiting for its samples after
    // kSampleWait has a spare take the place of each. Every source keeps one read out at most,
    // so a source that hangs holds one thread; eight spares cover most of a tick's sources
    // hanging at once, and bound the threads at ten.
    static ThreadWorkerPool::Spares workerSpares(const Clock& clock) {
        return {clock, std::chrono::milliseconds(100), 8};
    }

    // Loads the settings from `defaults`, pushes them to the services and `localization`, and
    // installs the settings sink, the sleep and wake observers (not in a test host) and the
    // change bridge. Samples nothing until start().
    MetricsCoordinator(Runtime& rt, Platform& platform, OwnedObjects owned, UserDefaults& defaults,
                       Localization& localization);
    // Cancels the loop. Destroy it only when no tick is waiting for a sample.
    ~MetricsCoordinator();
    MetricsCoordinator(const MetricsCoordinator&) = delete;
    MetricsCoordinator& operator=(const MetricsCoordinator&) = delete;

    // The main executor and the clocks, for views that pace their own frames.
    Runtime& runtime() const { return rt_; }
    // A way back to the coordinator for work that may outlive it: it finds nothing once the
    // coordinator is gone.
    SelfAnchor<MetricsCoordinator>::Weak weak() const { return anchor_.weak(); }
    // Who holds the coordinator const may read the services but not drive them.
    CPUMonitor& cpu() { return *owned_.cpu; }
    const CPUMonitor& cpu() const { return *owned_.cpu; }
    GPUMonitor& gpu() { return *owned_.gpu; }
    const GPUMonitor& gpu() const { return *owned_.gpu; }
    MemoryMonitor& memory() { return *owned_.memory; }
    const MemoryMonitor& memory() const { return *owned_.memory; }
    ThermalMonitor& thermal() { return *owned_.thermal; }
    const ThermalMonitor& thermal() const { return *owned_.thermal; }
    TemperatureService& temperature() { return *owned_.temperature; }
    const TemperatureService& temperature() const { return *owned_.temperature; }
    NetworkMonitor& network() { return *owned_.network; }
    const NetworkMonitor& network() const { return *owned_.network; }
    BatteryMonitor& battery() { return *owned_.battery; }
    const BatteryMonitor& battery() const { return *owned_.battery; }
    ProcessManager& processes() { return *owned_.processes; }
    const ProcessManager& processes() const { return *owned_.processes; }
    MemoryPressureService& memoryPressure() { return *owned_.memoryPressure; }
    const MemoryPressureService& memoryPressure() const { return *owned_.memoryPressure; }
    LoginItemService& loginItem() { return *owned_.loginItem; }
    const LoginItemService& loginItem() const { return *owned_.loginItem; }
    AlertsService& alerts() { return *owned_.alerts; }
    const AlertsService& alerts() const { return *owned_.alerts; }
    SystemInfoService& systemInfo() { return *owned_.systemInfo; }
    const SystemInfoService& systemInfo() const { return *owned_.systemInfo; }
    MemoryPurgeService& memoryPurge() { return *owned_.memoryPurge; }
    const MemoryPurgeService& memoryPurge() const { return *owned_.memoryPurge; }
    DiskIOMonitor& diskIO() { return *owned_.diskIO; }
    const DiskIOMonitor& diskIO() const { return *owned_.diskIO; }
    FanMonitor& fan() { return *owned_.fan; }
    const FanMonitor& fan() const { return *owned_.fan; }
    ANEMonitor& ane() { return *owned_.ane; }
    const ANEMonitor& ane() const { return *owned_.ane; }
    BackgroundHogDetector& hogDetector() { return *owned_.hogDetector; }
    const BackgroundHogDetector& hogDetector() const { return *owned_.hogDetector; }
    SMCFanController& fanControl() { return *owned_.fanControl; }
    const SMCFanController& fanControl() const { return *owned_.fanControl; }

    // The user's settings: write a whole value with send() (set() drops a value equal to the
    // current one) or change fields with modify(), on the main thread. Every written value that
    // differs from the one written before it is saved and pushed to the services; the first
    // write after construction always is.
    Published<DisplayPreferences> preferences;
    // Why the settings are not being saved (the settings file cannot be read or written);
    // nothing while they are.
    std::optional<std::string> settingsStorageProblem() const;

    const Published<HistorySeries>& cpuHistory() const { return cpuHistory_; }
    const Published<HistorySeries>& pCoreHistory() const { return pCoreHistory_; }
    const Published<HistorySeries>& eCoreHistory() const { return eCoreHistory_; }
    const Published<HistorySeries>& gpuHistory() const { return gpuHistory_; }
    const Published<HistorySeries>& memoryHistory() const { return memoryHistory_; }
    const Published<HistorySeries>& diskReadHistory() const { return diskReadHistory_; }
    const Published<HistorySeries>& diskWriteHistory() const { return diskWriteHistory_; }
    const Published<HistorySeries>& aneHistory() const { return aneHistory_; }
    // The tile id that the compact menu bar shows.
    const Published<std::string>& criticalMetric() const { return criticalMetric_; }
    const Published<PollingMode>& pollingMode() const { return pollingMode_; }

    // One signal for every change of the coordinator's own published state, and for changes of
    // the owned monitors and services at most one per 50 ms (the newest of each interval).
    Publisher<std::monostate> objectWillChange() const { return objectWillChange_.publisher(); }

    // Switches the pace; a mode other than suspended restarts the loop with an immediate tick.
    void setPollingMode(PollingMode mode);
    // (Re)starts the loop with the interval of the current settings and mode; the first tick
    // runs at once. Does nothing while suspended. A running loop restarts by itself when the
    // stored interval changes.
    void start();
    // Ends the loop (the quit action).
    void cancelRefreshTask();
    bool hasRefreshTask() const { return refreshTask_.has_value(); }

    // Whether the machine runs on its battery now, asked on a worker (the answer reads sysfs);
    // `answer` runs on the main thread, from a read begun after the question. No power state:
    // false.
    void checkOnBattery(std::function<void(bool onBattery)> answer);
    // Whether the process runs as a test host (no sleep and wake observers).
    bool isRunningTests() const { return platform_.isTestHost; }

    // What a tick samples besides the thermal state, decided from the mode and the settings.
    struct SamplingNeeds {
        bool cpu = false;
        bool gpu = false;
        bool memory = false;
        bool temperature = false;
        bool disk = false;
        bool fan = false;
        bool operator==(const SamplingNeeds&) const = default;
    };
    SamplingNeeds samplingNeeds() const;

    // One tick: samples what is needed now, starts a refresh of the process list (which feeds
    // the hog detector when it is back), extends the histories, recomputes the critical metric
    // and lets the alerts look at the readings. Ticks run one at a time: one asked for while
    // another runs begins when that one has ended, and the callers that ask meanwhile share it.
    // A tick ends at most kSampleWait after it began, plus its own work on the main thread.
    Task<void> refreshAll();
    bool isTicking() const { return ticking_; }
    // When a tick last started a refresh of the process list, on the continuous clock (absent:
    // never).
    const std::optional<TimePoint>& lastProcessRefresh() const { return lastProcessRefresh_; }

    // Appends the newest readings to the histories, taken at `time` on the continuous clock
    // (which places them) and at `wall` on the wall clock (which the export writes).
    void appendHistory(TimePoint time, WallTime wall);
    // The tile id the compact menu bar should show for the current readings and settings.
    std::string resolveCriticalMetric() const;
    // The last hour of every history as CSV text: the hour before the newest point as it
    // happened, each row with the wall clock's time then.
    std::string exportHistoryCSV() const;
    // Replaces `file` with that text atomically, on the export's own writer thread (a slow disk
    // holds no worker of the pool); `done` runs on the main thread with the outcome. A file
    // already there keeps its permissions; a folder that is not there is an error, never made.
    void writeHistoryCSV(std::filesystem::path file, std::function<void(std::error_code)> done) const;
    // Returns once every export asked for before the call is written and its outcome posted.
    void finishExports() const { exportWriter_.flush(); }

    // The mode's name in logs: "active", "background", "batterySaver", "suspended".
    static std::string_view modeName(PollingMode mode);

  private:
    enum class Subsystem { gpu, memory, temperature, disk, fan };
    struct WorkspaceObserverHolder {
        std::optional<Cancellable> sleepToken;
        std::optional<Cancellable> wakeToken;
    };
    using WeakAnchor = SelfAnchor<MetricsCoordinator>::Weak;

    bool needsCPU() const;
    bool needsSubsystem(Subsystem s) const;
    bool isMetricEnabled(std::string_view id) const;
    // The settings pushes of the set-up, without the attachment of the pressure service.
    void pushPreferences(const DisplayPreferences& p);
    void observeSystemPower();
    void bridgeNestedMonitorChanges();
    void forwardOwnChanges();
    Task<void> awaitChild(Task<void>& child, std::string_view what);
    void logFailure(std::string_view what, const std::exception& e);
    void refreshSucceeded(std::string_view what);
    RepeatedFaultLog& refreshFault(std::string_view what);
    void reportRead(std::string_view what, const std::exception_ptr& error);
    void readOnBattery();
    Task<void> tick();
    Task<void> refreshProcesses();
    // `co_await tickEnded()`: resumes, as a later item of the main loop, once the running tick
    // has ended.
    auto tickEnded() {
        struct Awaiter {
            MetricsCoordinator& self;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { self.tickWaiters_.emplace_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void endTick();
    // Waits while a tick runs: true once none runs (the caller begins the next one at once),
    // false once a tick that another caller began after this wait began has ended (it serves
    // this caller too).
    Task<bool> awaitTurn();

    static Task<void> runLoop(WeakAnchor weak, Executor& main, Duration interval);

    Runtime& rt_;
    Platform& platform_;
    Logger log_;
    // One per sample that failed ("Thermal state", "CPU", ...), made at its first failure.
    std::map<std::string, RepeatedFaultLog, std::less<>> refreshFaults_;
    // One per source whose read stayed out past staleAfter_, made at its first such hang.
    std::map<std::string, RepeatedFaultLog, std::less<>> hungReads_;
    // Says which reads a tick that began at `tickStart` finds out past staleAfter_ (the ones
    // whose readings it has just made unknown), and which of those have come back.
    void noteHungReads(TimePoint tickStart);
    OwnedObjects owned_;
    UserDefaults& defaults_;
    Localization& localization_;
    // Exports wait here for their disk; going, it finishes the export under way.
    mutable WriterThread exportWriter_;

    Published<HistorySeries> cpuHistory_;
    // The time of the CPU reading last added to the CPU histories.
    std::optional<WallTime> cpuInHistory_;
    Published<HistorySeries> pCoreHistory_;
    Published<HistorySeries> eCoreHistory_;
    Published<HistorySeries> gpuHistory_;
    Published<HistorySeries> memoryHistory_;
    Published<HistorySeries> diskReadHistory_;
    Published<HistorySeries> diskWriteHistory_;
    Published<HistorySeries> aneHistory_;
    Published<std::string> criticalMetric_{"cpu"};
    Published<PollingMode> pollingMode_{PollingMode::background};
    std::optional<Task<void>> refreshTask_;
    bool ticking_ = false;
    std::uint64_t ticksBegun_ = 0;
    std::uint64_t ticksEnded_ = 0;
    // Who waits for the running tick to end (destroyed with the coordinator).
    std::vector<Resumption> tickWaiters_;
    // The refresh of the process list a tick started; no other starts while it is out.
    Task<void> processPass_;
    // Who waits for the power source's answer, and whether a read of it is out.
    std::vector<std::function<void(bool onBattery)>> batteryQuestions_;
    bool batteryReadOut_ = false;
    // The interval setting (clamped) the running loop was started with.
    double loopSetting_ = 0;
    // How long a read may be out before its source's reading is old: kStaleIntervals of the
    // loop's interval.
    Duration staleAfter_ = SourceSampler::kDefaultStaleAfter;
    void setStaleAfter(Duration limit);
    // The last sample each engine was asked for by a tick, and when.
    struct EngineSample {
        Task<void> task;
        TimePoint startedAt{};
    };
    EngineSample gpuSample_;
    // Files of the kernel's own memory (/proc/stat, /proc/meminfo, /proc/diskstats, the memory
    // pressure) never wait on a device: a tick reads all of them in one job.
    KernelFiles kernelFiles_{
        rt_, *owned_.cpu, *owned_.memory, *owned_.diskIO,
        [this](std::string_view what, const std::exception_ptr& error) { reportRead(what, error); }};
    // Absent: the distant past, so the first tick that may refresh processes does so.
    std::optional<TimePoint> lastProcessRefresh_;

    Subject<std::monostate> objectWillChange_;
    // Declared last so that they end before the objects they observe.
    WorkspaceObserverHolder workspaceObservers_;
    std::optional<Cancellable> preferencesPersistence_;
    CancellableSet nestedMonitorBridges_;
    CancellableSet ownChangeForwarding_;
    SelfAnchor<MetricsCoordinator> anchor_{this};
};

}  // namespace vtl

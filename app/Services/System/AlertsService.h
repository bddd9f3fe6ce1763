#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Models/CPUStats.h"
#include "Models/DisplayPreferences.h"
#include "Models/FanStats.h"
#include "Models/GPUStats.h"
#include "Models/MemoryStats.h"
#include "Models/TemperatureReading.h"
#include "Models/ThermalStats.h"
#include "Services/Localization/L10n.h"
#include "platform/DiskSpace.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Runtime.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/SerialQueue.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
class Localization;

// Turns sustained threshold crossings into desktop notifications: CPU, GPU, used memory,
// critical memory pressure, the hottest CPU sensor, the fullest disk and the fastest fan. A
// condition notifies once per excursion, after it has held for its time. A tick without a
// condition's reading (failed, or late) neither ends nor restarts its excursion; switching the
// rule off ends it. Main thread only.
class AlertsService {
  public:
    // While notifications are not allowed, they are asked for again at most this often: a
    // program started with the session may come before the desktop's notification server.
    static constexpr Duration kPermissionRetryInterval = std::chrono::seconds(60);

    // In a test host nothing is requested or sent.
    AlertsService(Runtime& rt, Platform& platform, Localization& localization);
    // `center` null: nothing is ever requested or sent.
    AlertsService(Runtime& rt, NotificationCenter* center, DiskSpace& disk, Localization& localization);
    ~AlertsService();
    AlertsService(const AlertsService&) = delete;
    AlertsService& operator=(const AlertsService&) = delete;

    // Whether the last request for permission was granted.
    Published<bool> permissionGranted{false};

    // Looks at one tick's readings; called at the end of every tick.
    void evaluate(const DisplayPreferences& prefs, const std::optional<CPUStats>& cpu,
                  const std::optional<GPUStats>& gpu, const std::optional<MemoryStats>& memory,
                  const std::optional<ThermalStats>& thermal, const std::optional<TemperatureReading>& temperature,
                  const FanStats& fan);

    // `text` with every "{value}", then every "{threshold}", replaced as they stand: nothing
    // else in a translation is read as a format.
    static std::string fillPlaceholders(std::string text, std::string_view value, std::string_view threshold);
    // A value as the texts show it: rounded half away from zero to a plain integer.
    static std::string roundedText(double value);

  private:
    enum class Metric { cpu, gpu, memory, pressure, temperature, disk, fan };
    static std::string_view rawValue(Metric metric);

    void requestPermissionIfNeeded();
    void readDiskSpace();
    // Marks the metric above its threshold; true once when it has held there for `holdSeconds`.
    bool becameDue(Metric metric, TimePoint now, double holdSeconds);
    // Back to idle.
    void below(Metric metric);
    void notify(Metric metric, L10n::Key title, L10n::Key body, std::string_view value, std::string_view threshold);
    void send(const std::string& title, const std::string& body, Metric metric);

    Executor& main_;
    const Clock& clock_;
    Logger log_;
    NotificationCenter* center_;
    DiskSpace& disk_;
    Localization& localization_;
    std::set<Metric> fired_;
    // When each metric was first seen above in its current excursion (the continuous clock: a
    // wall clock set back must not hold an alert back).
    std::map<Metric, TimePoint> aboveSince_;
    bool permissionRequestPending_ = false;
    std::optional<TimePoint> lastPermissionRequest_;
    bool refusalLogged_ = false;
    // The disk is asked on a worker; a tick uses the newest answer and starts no second read.
    std::optional<double> diskUsedFraction_;
    bool diskReadPending_ = false;
    SerialQueue diskQueue_;
    SelfAnchor<AlertsService> self_{this};
};

}  // namespace vtl

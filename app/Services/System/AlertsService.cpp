/*
 * Turns each tick's readings into at most one notification per metric excursion. evaluate checks
 * each rule and keeps two maps: aboveSince_ holds when a metric was first seen above its
 * threshold, and fired_ holds the metrics that have already notified. becameDue and below move a
 * metric between the idle, waiting and notified states. notify fills the localized text and hands
 * it to send. Permission requests, disk reads and post results all come back through callbacks on
 * the main executor, and each callback first checks the weak self anchor.
 */
#include "Services/System/AlertsService.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Services/Localization/Localization.h"
#include "platform/Platform.h"

namespace vtl {

namespace {

// Hold times in seconds, compared against toSeconds of the time spent above. CPU, GPU, temperature
// and fan use the short hold; memory, pressure and disk use the long one.
constexpr double kShortHold = 10;
constexpr double kLongHold = 30;

// Equality counts as above; a value that is not a number never is.
bool atOrAbove(double value, double threshold) { return value >= threshold; }

}  // namespace

AlertsService::AlertsService(Runtime& rt, Platform& platform, Localization& localization)
    : AlertsService(rt, platform.isTestHost ? nullptr : platform.notifications.get(), *platform.diskSpace,
                    localization) {}

AlertsService::AlertsService(Runtime& rt, NotificationCenter* center, DiskSpace& disk, Localization& localization)
    : main_(rt.main),
      clock_(rt.clock),
      log_(rt.log.category("Alerts")),
      center_(center),
      disk_(disk),
      localization_(localization),
      diskQueue_(rt.workers, rt.main, "DiskSpace") {
    // With no notification center, no permission is ever requested, so permissionGranted stays
    // false and evaluate returns early on every tick.
    if (!center_) return;
    // The first request is posted to the main executor rather than made inside the constructor.
    // The weak anchor turns it into a no-op if the service is gone before it runs.
    main_.post([weak = self_.weak()] {
        if (auto* self = weak.get()) self->requestPermissionIfNeeded();
    });
}

// The anchor is reset first, so callbacks that arrive later and check it find no service.
AlertsService::~AlertsService() { self_.reset(); }

std::string_view AlertsService::rawValue(Metric metric) {
    switch (metric) {
        case Metric::cpu: return "cpu";
        case Metric::gpu: return "gpu";
        case Metric::memory: return "memory";
        case Metric::pressure: return "pressure";
        case Metric::temperature: return "temperature";
        case Metric::disk: return "disk";
        case Metric::fan: return "fan";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// std::round rounds half away from zero, so 84.5 gives "85" and -2.5 gives "-3". NaN and
// infinities get symbols instead of digits.
std::string AlertsService::roundedText(double value) {
    const double r = std::round(value);
    if (std::isnan(r)) return "—";
    if (std::isinf(r)) return r > 0 ? "∞" : "-∞";
    // Below about 9e18 the value fits in long long and prints without a decimal point. Larger
    // magnitudes would overflow the cast, so they go through fixed formatting with no decimals.
    if (std::fabs(r) < 9.0e18) return fmt::format("{}", static_cast<long long>(r));
    return fmt::format("{:.0f}", r);
}

std::string AlertsService::fillPlaceholders(std::string text, std::string_view value, std::string_view threshold) {
    auto replaceAll = [&text](std::string_view placeholder, std::string_view with) {
        // The next search starts after the text just inserted. A replacement that itself contains
        // the placeholder is therefore not scanned again and cannot loop.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + with.size()))
            text.replace(at, placeholder.size(), with);
    };
    replaceAll("{value}", value);
    replaceAll("{threshold}", threshold);
    return text;
}

void AlertsService::requestPermissionIfNeeded() {
    // A request still out blocks another one.
    if (!center_ || permissionRequestPending_) return;
    const TimePoint now = clock_.continuousNow();
    // After an unanswered or refused request, the next one waits until kPermissionRetryInterval
    // has passed on the continuous clock.
    if (lastPermissionRequest_ && now - *lastPermissionRequest_ < kPermissionRetryInterval) return;
    lastPermissionRequest_ = now;
    permissionRequestPending_ = true;
    // The answer clears the pending flag and publishes the grant. Only the first refusal is
    // logged; later refusals stay silent.
    center_->requestAuthorization([weak = self_.weak()](const NotificationCenter::Authorization& answer) {
        AlertsService* self = weak.get();
        if (!self) return;
        AlertsService& s = *self;
        s.permissionRequestPending_ = false;
        s.permissionGranted.set(answer.granted);
        if (answer.granted || s.refusalLogged_) return;
        // Said once: the request is repeated every minute while nothing answers.
        s.refusalLogged_ = true;
        if (answer.unavailable)
            s.log_.notice("Notifications unavailable ({}) — alerts disabled", *answer.unavailable);
        else
            s.log_.notice("User denied notification permission — alerts disabled");
    });
}

void AlertsService::readDiskSpace() {
    // While a read is out, later ticks reuse the last fraction instead of queueing another read.
    if (diskReadPending_) return;
    diskReadPending_ = true;
    DiskSpace* disk = &disk_;
    Executor* main = &main_;
    // The read runs on the serial disk queue with the disk and executor captured as pointers. The
    // result is posted back to the main executor, so diskUsedFraction_ and the pending flag are
    // only touched there.
    diskQueue_.async([weak = self_.weak(), disk, main] {
        const auto fraction = disk->fullestUsedFraction();
        main->post([weak, fraction] {
            if (auto* self = weak.get()) {
                self->diskUsedFraction_ = fraction;
                self->diskReadPending_ = false;
            }
        });
    });
}

void AlertsService::evaluate(const DisplayPreferences& p, const std::optional<CPUStats>& cpu,
                             const std::optional<GPUStats>& gpu, const std::optional<MemoryStats>& memory,
                             const std::optional<ThermalStats>& /*thermal: no rule reads it*/,
                             const std::optional<TemperatureReading>& temperature, const FanStats& fan) {
    // Without permission, no rule is evaluated and no excursion state changes; the tick only asks
    // again, within the retry limit.
    if (!permissionGranted.value()) {
        requestPermissionIfNeeded();
        return;
    }
    if (!p.alertCPUEnabled && !p.alertGPUEnabled && !p.alertMemoryEnabled && !p.alertPressureEnabled &&
        !p.alertTempEnabled && !p.alertDiskEnabled && !p.alertFanEnabled) {
        // With every rule off, notified state and the cached disk fraction are dropped. A rule
        // switched back on can then notify again.
        fired_.clear();
        diskUsedFraction_.reset();
        return;
    }
    const TimePoint now = clock_.continuousNow();
    using enum L10n::Key;

    // A percentage rule: switched off, it only forgets that it notified. A tick without the
    // reading (a read that failed or is late) leaves the rule as it was: the excursion it was
    // in goes on, so a reading that comes back still above neither notifies again nor starts
    // the hold time over.
    auto percentRule = [&](Metric metric, bool enabled, std::optional<double> value, double threshold, double hold,
                           L10n::Key title, L10n::Key body) {
        if (!enabled) {
            fired_.erase(metric);
        } else if (value) {
            if (!atOrAbove(*value, threshold)) {
                below(metric);
            } else if (becameDue(metric, now, hold)) {
                // Fractions are shown as percents: a value of 0.874 with threshold 0.9 gives "87"
                // and "90".
                notify(metric, title, body, roundedText(*value * 100), roundedText(threshold * 100));
            }
        }
    };
    percentRule(Metric::cpu, p.alertCPUEnabled, cpu ? std::optional(cpu->totalUsage) : std::nullopt,
                p.alertCPUThreshold, kShortHold, alert_cpu_title, alert_cpu_body);
    percentRule(Metric::gpu, p.alertGPUEnabled, gpu ? std::optional(gpu->deviceUtilization) : std::nullopt,
                p.alertGPUThreshold, kShortHold, alert_gpu_title, alert_gpu_body);
    std::optional<double> usedMemory;
    // A zero total reads as 0 rather than dividing by zero. The ratio is clamped to 0 to 1, so 12
    // GiB used of 16 GiB gives 0.75.
    if (memory)
        usedMemory = memory->totalBytes == 0
                         ? 0.0
                         : std::clamp(double(memory->usedBytes) / double(memory->totalBytes), 0.0, 1.0);
    percentRule(Metric::memory, p.alertMemoryEnabled, usedMemory, p.alertMemoryThreshold, kLongHold, alert_memory_title,
                alert_memory_body);

    // Without a memory reading the pressure is not known either: the rule stays as it was.
    if (!p.alertPressureEnabled) {
        // Switched off, this rule also forgets when the excursion began, unlike percentRule, which
        // only erases fired_.
        below(Metric::pressure);
    } else if (memory) {
        if (memory->pressure != MemoryStats::Pressure::critical) {
            below(Metric::pressure);
        } else if (becameDue(Metric::pressure, now, kLongHold)) {
            // The pressure texts carry no numbers, so both placeholders are filled with empty
            // text.
            notify(Metric::pressure, alert_pressure_title, alert_pressure_body, "", "");
        }
    }

    // A reading without the hottest sensor leaves this rule exactly as it was.
    if (temperature && temperature->cpuMaxC) {
        const double celsius = *temperature->cpuMaxC;
        // A disabled rule is treated like a reading below the threshold, but only on ticks that
        // have a reading.
        if (!p.alertTempEnabled || !atOrAbove(celsius, p.alertTempCelsius)) {
            below(Metric::temperature);
        } else if (becameDue(Metric::temperature, now, kShortHold)) {
            notify(Metric::temperature, alert_temp_title, alert_temp_body, roundedText(celsius),
                   roundedText(p.alertTempCelsius));
        }
    }

    if (p.alertDiskEnabled) {
        // The fraction used just below is the newest one already back. The read started here
        // serves a later tick, and until the first answer arrives the disk rule is left as it was.
        readDiskSpace();
    } else {
        diskUsedFraction_.reset();
    }
    percentRule(Metric::disk, p.alertDiskEnabled, diskUsedFraction_, p.alertDiskThreshold, kLongHold, alert_disk_title,
                alert_disk_body);

    // Fans whose speeds are not known (or no fan at all) leave the rule as it was.
    const std::optional<int> rpm = fan.maxRPM();
    if (!p.alertFanEnabled) {
        fired_.erase(Metric::fan);
    } else if (rpm) {
        // RPMs are compared as doubles through atOrAbove; equal speeds count as above.
        if (!atOrAbove(double(*rpm), double(p.alertFanRPM))) {
            below(Metric::fan);
        } else if (becameDue(Metric::fan, now, kShortHold)) {
            notify(Metric::fan, alert_fan_title, alert_fan_body, fmt::format("{}", *rpm),
                   fmt::format("{}", p.alertFanRPM));
        }
    }
}

bool AlertsService::becameDue(Metric metric, TimePoint now, double holdSeconds) {
    // try_emplace keeps the first time seen. With a 10 s hold, a metric above at 0 s returns false
    // at 0 s, true at 10 s, then false while it stays in fired_.
    const auto [since, fresh] = aboveSince_.try_emplace(metric, now);
    (void)fresh;
    if (fired_.count(metric) || toSeconds(now - since->second) < holdSeconds) return false;
    fired_.insert(metric);
    return true;
}

void AlertsService::below(Metric metric) {
    // Clearing both maps means the next time above starts a new hold and can notify again.
    fired_.erase(metric);
    aboveSince_.erase(metric);
}

void AlertsService::notify(Metric metric, L10n::Key title, L10n::Key body, std::string_view value,
                           std::string_view threshold) {
    send(localization_.string(title), fillPlaceholders(localization_.string(body), value, threshold), metric);
}

void AlertsService::send(const std::string& title, const std::string& body, Metric metric) {
    // With no center, nothing is posted and no completion is logged.
    if (!center_) return;
    const std::string_view raw = rawValue(metric);
    // The notification's identifier is built from the metric's raw value, one per metric.
    center_->post(fmt::format("vantorel.alert.{}", raw), title, body,
                  [weak = self_.weak(), raw](const std::optional<std::string>& error) {
                      AlertsService* self = weak.get();
                      if (!self) return;
                      if (error) {
                          self->log_.error("Notification add failed: {}", *error);
                      } else {
                          self->log_.info("Alert fired: {}", raw);
                      }
                  });
}

}  // namespace vtl

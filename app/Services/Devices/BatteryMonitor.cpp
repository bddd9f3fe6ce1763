/*
 * Builds one battery reading from two sources: the power-source information (capacities, charging
 * flag, time estimates) and the first battery-controller registry entry (raw mAh, voltage,
 * current). `refresh` runs `read` on a worker through the sampler, and `publish` either sends the
 * result to `latest` or clears `latest` once the outstanding read is stale. Availability is
 * decided once in the constructor, and both `refresh` overloads return at once without a battery.
 * The charge fraction comes from the power-source capacities first and falls back to the raw
 * registry capacities.
 */
#include "Services/Devices/BatteryMonitor.h"

#include <algorithm>
#include <limits>

#include "platform/Platform.h"
#include "platform/Runtime.h"

namespace vtl {

namespace {

constexpr std::string_view kBatteryClass = "AppleSmartBattery";
// Negative currents may arrive as their unsigned 32-bit pattern.
constexpr std::int64_t kSignedCurrentLimit = 0x3FFFFFFF;
constexpr std::int64_t kTwoTo32 = std::int64_t(1) << 32;

// Returns nothing for a missing key or for a value that is neither an integer nor a double, such
// as a bool or text.
std::optional<std::int64_t> integerOf(const RegistryDict& d, std::string_view key) {
    const RegistryValue* v = lookup(d, key);
    if (!v) return std::nullopt;
    // Only genuine numbers count; a flag is not a capacity.
    if (!std::holds_alternative<std::int64_t>(v->v) && !std::holds_alternative<double>(v->v)) return std::nullopt;
    return v->integer();
}

// Narrows to int and returns nothing outside int's range, so a value such as 2^31 is dropped
// rather than wrapped.
std::optional<int> intOf(const RegistryDict& d, std::string_view key) {
    auto v = integerOf(d, key);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return int(*v);
}

}  // namespace

BatteryMonitor::BatteryMonitor(Runtime& rt, Platform& platform)
    : BatteryMonitor(rt, *platform.registry, platform.power.get()) {}

BatteryMonitor::BatteryMonitor(Runtime& rt, const IORegistry& registry, const PowerSources* power)
    : registry_(registry), power_(power), clock_(rt.clock), sampler_(rt.workers, rt.main, rt.clock) {
    // Checked only here, so a battery entry that appears later is not picked up.
    isAvailable_ = !registry_.matching(kBatteryClass).empty();
}

BatteryMonitor::IOPSReading BatteryMonitor::readIOPSReading() const {
    IOPSReading r;
    // With no power-source object the reading stays empty, with its source unknown.
    std::optional<PowerSourcesInfo> info = power_ ? power_->copyInfo() : std::nullopt;
    if (!info) return r;
    // Any providing type other than these two leaves the source unknown.
    if (info->providingType == kPowerSourceAC) {
        r.source = BatteryReading::PowerSource::acAdapter;
    } else if (info->providingType == kPowerSourceBattery) {
        r.source = BatteryReading::PowerSource::battery;
    }
    if (!info->sources || info->sources->empty()) return r;
    // Only the first power source's dictionary is read.
    const RegistryDict& d = info->sources->front();
    r.currentCapacity = intOf(d, "Current Capacity");
    r.maxCapacity = intOf(d, "Max Capacity");
    // Taken only when the value is a bool; otherwise it stays empty, which `read` treats as not
    // charging.
    if (const RegistryValue* c = lookup(d, "Is Charging"); c && std::holds_alternative<bool>(c->v))
        r.isCharging = c->boolean();
    r.minutesToFull = intOf(d, "Time to Full Charge");
    r.minutesToEmpty = intOf(d, "Time to Empty");
    // Negative estimates are dropped, so -1 minutes becomes nothing rather than a time.
    if (r.minutesToFull && *r.minutesToFull < 0) r.minutesToFull.reset();
    if (r.minutesToEmpty && *r.minutesToEmpty < 0) r.minutesToEmpty.reset();
    return r;
}

BatteryMonitor::SmartReading BatteryMonitor::readAppleSmartBattery() const {
    SmartReading r;
    auto entries = registry_.matching(kBatteryClass);
    if (entries.empty()) return r;
    const RegistryDict& p = entries.front().properties;
    r.rawCurrentMAh = intOf(p, "AppleRawCurrentCapacity");
    r.rawMaxMAh = intOf(p, "AppleRawMaxCapacity");
    // Used only when the raw maximum is missing or out of int range.
    if (!r.rawMaxMAh) r.rawMaxMAh = intOf(p, "MaxCapacity");
    r.voltageMV = intOf(p, "Voltage");
    if (auto amps = integerOf(p, "Amperage")) {
        // A value above the limit is read as a two's-complement pattern, e.g. 4294967196 -
        // 4294967296 = -100 mA.
        std::int64_t a = *amps > kSignedCurrentLimit ? *amps - kTwoTo32 : *amps;
        if (a >= std::numeric_limits<int>::min() && a <= std::numeric_limits<int>::max()) r.amperageMA = int(a);
    }
    return r;
}

// `sampler_.read` yields nothing while an earlier read is still out; the job captures `this`, so
// the monitor must outlive the read.
Task<void> BatteryMonitor::refresh(std::optional<double> temperatureC, bool lowPowerModeEnabled) {
    if (!isAvailable_) co_return;
    auto reading = co_await sampler_.read(
        [this, temperatureC, lowPowerModeEnabled] { return read(temperatureC, lowPowerModeEnabled); });
    publish(std::move(reading));
}

Task<void> BatteryMonitor::refresh(std::optional<double> temperatureC, const PowerState* powerState) {
    if (!isAvailable_) co_return;
    // The pointer is dereferenced inside the worker job, so `powerState` must stay alive until the
    // read ends; null means low-power mode off.
    auto reading = co_await sampler_.read([this, temperatureC, powerState] {
        return read(temperatureC, powerState && powerState->isLowPowerModeEnabled());
    });
    publish(std::move(reading));
}

// A reading, or none while the read that is out is overdue: an old reading is unknown.
void BatteryMonitor::publish(std::optional<BatteryReading> reading) {
    if (reading) {
        latest.send(std::move(*reading));
    } else if (sampler_.isStale.value() && latest.value()) {
        latest.set(std::nullopt);
    }
}

BatteryReading BatteryMonitor::read(std::optional<double> temperatureC, bool lowPowerModeEnabled) const {
    IOPSReading ps = readIOPSReading();
    SmartReading sb = readAppleSmartBattery();

    // A capacity below zero is no charge at all; one above the maximum (a worn battery's
    // gauge, a driver's rounding) is a full battery, never more than 100 %.
    std::optional<double> charge;
    // Example: 4500 of 5000 gives 0.9, and 5100 of 5000 is capped to 1.0; a maximum of 0 or below
    // skips to the raw capacities.
    if (ps.currentCapacity && *ps.currentCapacity >= 0 && ps.maxCapacity && *ps.maxCapacity >= 1) {
        charge = std::min(1.0, double(*ps.currentCapacity) / double(*ps.maxCapacity));
    } else if (sb.rawCurrentMAh && *sb.rawCurrentMAh >= 0 && sb.rawMaxMAh && *sb.rawMaxMAh >= 1) {
        charge = std::min(1.0, double(*sb.rawCurrentMAh) / double(*sb.rawMaxMAh));
    }

    using S = BatteryReading::ChargingState;
    using P = BatteryReading::PowerSource;
    S state = S::unknown;
    // A charging flag wins over the power source, so charging on AC is never reported as full.
    if (ps.isCharging.value_or(false)) {
        state = S::charging;
    } else if (ps.source == P::acAdapter) {
        // Example: 0.995 on AC is full; 0.98, or an unknown charge, is acIdle.
        state = charge && *charge >= 0.99 ? S::full : S::acIdle;
    } else if (ps.source == P::battery) {
        state = S::discharging;
    }

    BatteryReading r;
    r.chargeFraction = charge;
    r.powerSource = ps.source;
    r.chargingState = state;
    r.minutesUntilFull = ps.minutesToFull;
    r.minutesRemaining = ps.minutesToEmpty;
    // The mAh figures always come from the registry, even when the fraction came from the
    // power-source capacities.
    r.currentCapacityMAh = sb.rawCurrentMAh;
    r.maxCapacityMAh = sb.rawMaxMAh;
    r.voltageMV = sb.voltageMV;
    r.amperageMA = sb.amperageMA;
    r.lowPowerModeEnabled = lowPowerModeEnabled;
    r.temperatureC = temperatureC;
    r.timestamp = clock_.wallNow();
    return r;
}

}  // namespace vtl

#include "Services/Sensors/TemperatureService.h"

#include "platform/Platform.h"

namespace vtl {

TemperatureService::TemperatureService(Runtime& rt, Platform& platform)
    : rt_(rt), platform_(platform), sampler_(rt.workers, rt.main, rt.clock) {
    refresh();
}

SMCBridge* TemperatureService::sharedSMCBridge() {
    // Created on first use and never retried: a machine without an SMC keeps that answer.
    if (!smcTried_) {
        smcTried_ = true;
        if (platform_.smc) {
            smc_ = SMCBridge::make(*platform_.smc,
                                   {*platform_.sysctl, *platform_.registry, *platform_.defaults, rt_.clock, rt_.log});
        }
    }
    return smc_.get();
}

IOHIDBridge* TemperatureService::sharedHIDBridge() {
    if (!hidTried_) {
        hidTried_ = true;
        hid_ = IOHIDBridge::make(platform_.hid.get(), *platform_.registry, rt_.clock, rt_.log);
    }
    return hid_.get();
}

Task<void> TemperatureService::refresh() {
    auto reading = co_await sampler_.read([this] { return read(); });
    if (!reading) {
        // Still out; once overdue, the last reading is old, and so unknown.
        if (sampler_.isStale.value() && latest.value()) latest.set(std::nullopt);
        co_return;
    }
    // A read that found no sensor answering is no reading: unknown, not the last figures.
    if (*reading || latest.value()) latest.set(std::move(*reading));
}

std::optional<TemperatureReading> TemperatureService::read() {
    std::optional<TemperatureReading> reading;
    SensorSource source = SensorSource::smc;
    if (auto* smc = sharedSMCBridge()) reading = smc->readTemperatureReading();
    if (!reading) {
        if (auto* hid = sharedHIDBridge()) {
            reading = hid->readTemperatureReading();
            source = SensorSource::iohid;
        }
    }
    if (!reading) return std::nullopt;
    if (lastSource_ && *lastSource_ != source) smoother_.samples.clear();
    lastSource_ = source;
    return smoothCPUTemperature(*reading);
}

TemperatureReading TemperatureService::smoothCPUTemperature(TemperatureReading reading) {
    if (reading.cpuMaxC) {
        reading.cpuMaxC = smoother_.push(*reading.cpuMaxC);
    } else {
        smoother_.samples.clear();
    }
    return reading;
}

}  // namespace vtl

#include "platform/linux/LinuxGPURegistry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/linux/LinuxGPUName.h"
#include "platform/linux/LinuxNVML.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

struct Card {
    std::string name;  // "card0"
    std::filesystem::path dir;
    std::string driver;
    std::optional<std::string> model;  // the name the system information shows
};

bool isCardName(const std::string& n) {
    if (n.size() <= 4 || n.compare(0, 4, "card") != 0) return false;
    return std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<Card> listCards(const std::filesystem::path& root) {
    std::vector<Card> cards;
    std::error_code ec;
    auto drm = sysfs::under(root, "/sys/class/drm");
    for (std::filesystem::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!isCardName(name)) continue;
        std::error_code lec;
        auto target = std::filesystem::read_symlink(it->path() / "device" / "driver", lec);
        if (lec) continue;
        cards.push_back({name, it->path(), target.filename().string(), drmCardName(it->path())});
    }
    std::sort(cards.begin(), cards.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return cards;
}

std::optional<std::int64_t> rc6ResidencyMs(const std::filesystem::path& card) {
    if (auto v = sysfs::readInt(card / "gt" / "gt0" / "rc6_residency_ms")) return v;
    return sysfs::readInt(card / "power" / "rc6_residency_ms");
}

// The previous rc6 reading of each i915 card, shared by all reads of the provider.
struct Rc6State {
    struct Last {
        std::int64_t rc6Ms = 0;
        TimePoint at{};
        std::optional<double> busyPercent;
    };
    std::mutex mutex;
    std::map<std::string, Last> cards;
};

std::optional<double> i915Busy(Rc6State& state, const Card& card, TimePoint now) {
    auto rc6 = rc6ResidencyMs(card.dir);
    if (!rc6) return std::nullopt;
    std::lock_guard lock(state.mutex);
    auto [it, fresh] = state.cards.try_emplace(card.name);
    auto& last = it->second;
    std::optional<double> busy = last.busyPercent;
    if (!fresh) {
        double elapsedMs = toSeconds(now - last.at) * 1000.0;
        double idleMs = double(*rc6 - last.rc6Ms);
        // A read right after the previous one keeps the last value rather than dividing by ~0.
        if (elapsedMs >= 1.0 && idleMs >= 0) busy = std::clamp(100.0 * (1.0 - idleMs / elapsedMs), 0.0, 100.0);
    }
    if (fresh || toSeconds(now - last.at) * 1000.0 >= 1.0) {
        last.rc6Ms = *rc6;
        last.at = now;
    }
    last.busyPercent = busy;
    return busy;
}

RegistryEntry accelerator(const std::string& driver, const std::filesystem::path& path, double busyPercent,
                          const std::optional<std::string>& name) {
    RegistryEntry e = RegistryEntry::make("IOAccelerator", driver, path.string());
    RegistryDict stats;
    stats.emplace("Device Utilization %", RegistryValue(busyPercent));
    e.properties.emplace("PerformanceStatistics", RegistryValue(std::move(stats)));
    // The name the system information shows.
    e.properties.emplace("IOClass", RegistryValue(driver));
    if (name) e.properties.emplace("model", RegistryValue(std::vector<std::uint8_t>(name->begin(), name->end())));
    return e;
}

RegistryEntry accelerator(const Card& card, double busyPercent) {
    return accelerator(card.driver, card.dir, busyPercent, card.model);
}

// The PCI addresses ("0000:01:00.0") of the devices bound to NVIDIA's driver.
std::vector<std::string> nvidiaDevices(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    auto dir = sysfs::under(root, "/sys/bus/pci/drivers/nvidia");
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The driver folder also holds its attributes (bind, new_id, module, ...).
        if (name.size() >= 7 && name.find(':') != std::string::npos && name.find('.') != std::string::npos)
            out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The GPUs of the last look. Looking costs a directory listing (and on most machines a failed
// lookup of NVIDIA's driver) on every sample, though GPUs come and go seldom: they are looked
// for again after kGPURelookInterval, or at the next sample after a listed one could not be read.
struct Devices {
    std::mutex mutex;
    std::vector<Card> cards;
    std::vector<std::string> nvidia;
    std::optional<TimePoint> lookedAt;
    bool lost = false;

    void lookIfDue(const std::filesystem::path& root, TimePoint now) {
        if (lookedAt && !lost && now >= *lookedAt && now - *lookedAt < kGPURelookInterval) return;
        cards = listCards(root);
        nvidia = nvidiaDevices(root);
        lookedAt = now;
        lost = false;
    }
};

}  // namespace

void registerLinuxGPURegistry(ProviderIORegistry& registry, const std::filesystem::path& root, const Clock& clock,
                              const std::string& nvmlLibrary) {
    auto state = std::make_shared<Rc6State>();
    auto devices = std::make_shared<Devices>();
    auto nvml = std::make_shared<LinuxNVML>(nvmlLibrary);
    devices->lookIfDue(root, clock.continuousNow());
    // Prime the rc6 difference now, so the first sample of the monitor has a value.
    for (auto& card : devices->cards) {
        if (card.driver == "i915") (void)i915Busy(*state, card, clock.continuousNow());
    }
    registry.addClass("IOAccelerator", [root, state, devices, nvml, &clock]() {
        std::vector<RegistryEntry> out;
        std::lock_guard lock(devices->mutex);
        const TimePoint now = clock.continuousNow();
        devices->lookIfDue(root, now);
        // A card gone since the last look shows as unreadable: look again at the next sample.
        auto read = [&](const auto& value) {
            if (!value) devices->lost = true;
            return value;
        };
        for (auto& card : devices->cards) {
            if (card.driver == "amdgpu") {
                auto status = sysfs::readLine(card.dir / "device" / "power" / "runtime_status");
                if (status && *status == "suspended") {
                    out.push_back(accelerator(card, 0));
                    continue;
                }
                if (auto busy = read(sysfs::readInt(card.dir / "device" / "gpu_busy_percent")))
                    out.push_back(accelerator(card, double(*busy)));
            } else if (card.driver == "i915") {
                if (auto busy = read(i915Busy(*state, card, now))) out.push_back(accelerator(card, *busy));
            }
        }
        for (const auto& address : devices->nvidia) {
            const auto device = sysfs::under(root, "/sys/bus/pci/devices/" + address);
            // As with amdgpu: asking a runtime-suspended GPU would wake it, and asleep it is idle.
            auto status = sysfs::readLine(device / "power" / "runtime_status");
            if (status && *status == "suspended") {
                out.push_back(accelerator("nvidia", device, 0, nvml->knownName(address)));
            } else if (auto reading = nvml->read(address)) {
                out.push_back(accelerator("nvidia", device, double(reading->utilizationPercent), reading->name));
            } else {
                std::error_code ec;
                if (!std::filesystem::exists(device, ec)) devices->lost = true;
            }
        }
        return out;
    });
}

}  // namespace vtl

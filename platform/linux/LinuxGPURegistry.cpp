#include "platform/linux/LinuxGPURegistry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/linux/LinuxGPUName.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

struct Card {
    std::string name;  // "card0"
    std::filesystem::path dir;
    std::string driver;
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
        cards.push_back({name, it->path(), target.filename().string()});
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

RegistryEntry accelerator(const Card& card, double busyPercent) {
    RegistryEntry e = RegistryEntry::make("IOAccelerator", card.driver, card.dir.string());
    RegistryDict stats;
    stats.emplace("Device Utilization %", RegistryValue(busyPercent));
    e.properties.emplace("PerformanceStatistics", RegistryValue(std::move(stats)));
    // The name the system information shows.
    e.properties.emplace("IOClass", RegistryValue(card.driver));
    if (auto name = drmCardName(card.dir)) {
        e.properties.emplace("model", RegistryValue(std::vector<std::uint8_t>(name->begin(), name->end())));
    }
    return e;
}

}  // namespace

void registerLinuxGPURegistry(ProviderIORegistry& registry, const std::filesystem::path& root, const Clock& clock) {
    auto state = std::make_shared<Rc6State>();
    // Prime the rc6 difference now, so the first sample of the monitor has a value.
    for (auto& card : listCards(root)) {
        if (card.driver == "i915") (void)i915Busy(*state, card, clock.continuousNow());
    }
    registry.addClass("IOAccelerator", [root, state, &clock]() {
        std::vector<RegistryEntry> out;
        for (auto& card : listCards(root)) {
            if (card.driver == "amdgpu") {
                auto status = sysfs::readLine(card.dir / "device" / "power" / "runtime_status");
                if (status && *status == "suspended") {
                    out.push_back(accelerator(card, 0));
                    continue;
                }
                if (auto busy = sysfs::readInt(card.dir / "device" / "gpu_busy_percent"))
                    out.push_back(accelerator(card, double(*busy)));
            } else if (card.driver == "i915") {
                if (auto busy = i915Busy(*state, card, clock.continuousNow())) out.push_back(accelerator(card, *busy));
            }
        }
        return out;
    });
}

}  // namespace vtl

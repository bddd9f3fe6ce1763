/*
 * Reads power supplies from sysfs class/power_supply. supplyFolders lists the supply folders; with
 * a clock, it keeps the listing for kRelookInterval. scan parses each folder's uevent into fields,
 * keeps the first system battery, and records whether any mains or USB supply is listed and
 * online. batteryFrom turns the battery fields into milli-units, range checks and time estimates.
 * isOnBattery, copyInfo and batteryEntries each run a single scan, so the files of one call are
 * read once.
 */
#include "platform/linux/LinuxPowerSupply.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/linux/ReadWatch.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// The POWER_SUPPLY_* lines of a uevent file, keyed without the prefix ("STATUS", "CHARGE_NOW").
using Fields = std::map<std::string, std::string, std::less<>>;

// Keeps only POWER_SUPPLY_ lines that contain '=', keyed without the prefix, with the value
// trimmed. "POWER_SUPPLY_CHARGE_NOW=4000000" becomes {"CHARGE_NOW", "4000000"}. Because emplace is
// used, the first of two duplicate keys wins.
Fields parseUevent(std::string_view text) {
    constexpr std::string_view prefix = "POWER_SUPPLY_";
    Fields out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.starts_with(prefix)) continue;
        line.remove_prefix(prefix.size());
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(line.substr(0, eq)), std::string(sysfs::trim(line.substr(eq + 1))));
    }
    return out;
}

// The whole value must parse: an empty value or trailing text such as "12 mA" gives nothing.
std::optional<std::int64_t> integer(const Fields& f, std::string_view key) {
    auto it = f.find(key);
    if (it == f.end() || it->second.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto& s = it->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string text(const Fields& f, std::string_view key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

// What a battery can report, in the kernel's units (%, µV, µA, µW, µAh, µWh). A value outside
// is a driver or firmware fault and reads as absent: it would show as 250 % or overflow the
// unit conversions below.
constexpr std::int64_t kMaxMicroVolts = 100'000'000;         // 100 V
constexpr std::int64_t kMaxMicroAmps = 100'000'000;          // 100 A either way
constexpr std::int64_t kMaxMicroWatts = 10'000'000'000;      // 10 kW either way
constexpr std::int64_t kMaxMicroAmpHours = 1'000'000'000;    // 1000 Ah
constexpr std::int64_t kMaxMicroWattHours = 10'000'000'000;  // 10 kWh
constexpr std::int64_t kMaxCycles = 1'000'000;
constexpr std::int64_t kMaxSeconds = 366LL * 24 * 3600;  // a year

// Both bounds are inclusive; an absent value stays absent.
std::optional<std::int64_t> within(std::optional<std::int64_t> v, std::int64_t lowest, std::int64_t highest) {
    if (v && *v >= lowest && *v <= highest) return v;
    return std::nullopt;
}

// Divides by 1000 and truncates toward zero: 12'345'678 µV gives 12345 mV, and -1500 µA gives -1
// mA.
std::optional<std::int64_t> micro(std::optional<std::int64_t> v) {
    if (!v) return std::nullopt;
    return *v / 1000;
}

}  // namespace

// The supply folders of the last look; read from several threads (the registry's readers).
struct LinuxPowerSupply::Listing {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;
    // Empty until the first listing. Compared with the clock to decide when to list again.
    std::optional<TimePoint> lookedAt;
    // Set by scan when a listed folder no longer reports a type, forcing a fresh listing at the
    // next call.
    bool lost = false;
};

LinuxPowerSupply::LinuxPowerSupply(std::filesystem::path root, const Clock* clock)
    : root_(std::move(root)), clock_(clock), listing_(std::make_unique<Listing>()) {}

LinuxPowerSupply::~LinuxPowerSupply() = default;

// A missing folder gives an empty list. A directory error ends the loop, keeping the folders
// collected so far.
std::vector<std::filesystem::path> LinuxPowerSupply::supplyFolders() const {
    auto list = [this] {
        std::error_code ec;
        std::vector<std::filesystem::path> dirs;
        const auto folder = sysfs::under(root_, "/sys/class/power_supply");
        sysfs::ReadWatch::reading(folder);
        for (std::filesystem::directory_iterator it(folder, ec), end;
             !ec && it != end; it.increment(ec))
            dirs.push_back(it->path());
        std::sort(dirs.begin(), dirs.end());  // BAT0 before BAT1 whatever the directory order
        return dirs;
    };
    // Without a clock, every call lists the folder again.
    if (!clock_) return list();
    std::lock_guard lock(listing_->mutex);
    const TimePoint now = clock_->continuousNow();
    auto& l = *listing_;
    // The folder is listed again on the first call, after a lost folder, when the clock has gone
    // backwards, or once the interval has passed. A copy is returned while the lock is held.
    if (!l.lookedAt || l.lost || now < *l.lookedAt || now - *l.lookedAt >= kRelookInterval) {
        l.folders = list();
        l.lookedAt = now;
        l.lost = false;
    }
    return l.folders;
}

struct LinuxPowerSupply::Supplies {
    std::optional<Fields> battery;
    bool hasExternal = false;
    bool externalOnline = false;
};

LinuxPowerSupply::Supplies LinuxPowerSupply::scan() const {
    Supplies out;
    std::string buffer;
    for (const auto& dir : supplyFolders()) {
        Fields f;
        // An unreadable uevent leaves the fields empty; the type and scope can still come from
        // their attribute files below.
        if (sysfs::readInto(dir / "uevent", buffer, 64 * 1024)) f = parseUevent(buffer);
        // Older kernels and some fixtures lack these in uevent; the attribute files have them.
        for (auto [key, file] : {std::pair{"TYPE", "type"}, std::pair{"SCOPE", "scope"}}) {
            // Values from uevent take precedence over the attribute files.
            if (!f.contains(key)) {
                if (auto v = sysfs::readLine(dir / file)) f.emplace(key, *v);
            }
        }
        const std::string type = text(f, "TYPE");
        // With no clock there is no listing to mark, since every scan lists anew. The typeless
        // folder itself matches no branch below.
        if (type.empty() && clock_) {
            // Gone since the last look: look again at the next read.
            std::lock_guard lock(listing_->mutex);
            listing_->lost = true;
        }
        // Supplies scoped to a device rather than the system, such as a peripheral's battery, are
        // ignored.
        if (text(f, "SCOPE") == "Device") continue;
        if (type == "Battery") {
            // Only the first battery in sorted order is kept, so BAT0 wins over BAT1. emplace
            // keeps a NAME already present in uevent and otherwise falls back to the folder name.
            if (!out.battery) {
                f.emplace("NAME", dir.filename().string());
                out.battery = std::move(f);
            }
        } else if (type == "Mains" || type.starts_with("USB")) {
            out.hasExternal = true;
            auto online = integer(f, "ONLINE");
            if (!online) online = sysfs::readInt(dir / "online");
            // ONLINE comes from uevent, else from the online file. Any nonzero value counts, and
            // one online supply is enough.
            if (online && *online != 0) out.externalOnline = true;
        }
    }
    return out;
}

std::optional<LinuxPowerSupply::Battery> LinuxPowerSupply::readBattery() const { return batteryFrom(scan()); }

std::optional<LinuxPowerSupply::Battery> LinuxPowerSupply::batteryFrom(const Supplies& supplies) {
    if (!supplies.battery) return std::nullopt;
    const Fields& f = *supplies.battery;
    // A battery is dropped only on an explicit PRESENT=0; a missing PRESENT field counts as
    // present.
    if (auto present = integer(f, "PRESENT"); present && *present == 0) return std::nullopt;

    Battery b;
    b.name = text(f, "NAME");
    b.status = text(f, "STATUS");
    b.capacityPercent = within(integer(f, "CAPACITY"), 0, 100);
    // The lower bound of 1 µV lets this value serve as a divisor below.
    auto voltageNowUV = within(integer(f, "VOLTAGE_NOW"), 1, kMaxMicroVolts);
    b.voltageMV = micro(voltageNowUV);
    b.cycleCount = within(integer(f, "CYCLE_COUNT"), 0, kMaxCycles);

    std::optional<std::int64_t> currentUA = within(integer(f, "CURRENT_NOW"), -kMaxMicroAmps, kMaxMicroAmps);

    // Charge units apply when either charge field parses, even if its value later falls out of
    // range. Otherwise the energy figures are converted to mAh.
    if (integer(f, "CHARGE_FULL") || integer(f, "CHARGE_NOW")) {
        auto charge = [&](std::string_view key) { return micro(within(integer(f, key), 0, kMaxMicroAmpHours)); };
        b.chargeNowMAh = charge("CHARGE_NOW");
        b.chargeFullMAh = charge("CHARGE_FULL");
        b.chargeDesignMAh = charge("CHARGE_FULL_DESIGN");
    } else {
        // Energy units: µWh over µV gives Ah; times 1000 gives mAh.
        auto volts = within(integer(f, "VOLTAGE_MIN_DESIGN"), 1, kMaxMicroVolts);
        if (!volts) volts = voltageNowUV;
        auto toMAh = [&](std::string_view key) -> std::optional<std::int64_t> {
            auto uwh = within(integer(f, key), 0, kMaxMicroWattHours);
            if (!uwh || !volts) return std::nullopt;
            return std::int64_t(double(*uwh) * 1000.0 / double(*volts));
        };
        b.chargeNowMAh = toMAh("ENERGY_NOW");
        b.chargeFullMAh = toMAh("ENERGY_FULL");
        b.chargeDesignMAh = toMAh("ENERGY_FULL_DESIGN");
        // Current is derived from power only in energy units and only when CURRENT_NOW is missing:
        // µW times 1e6 over µV gives µA. 10'000'000 µW at 12'000'000 µV gives 833'333 µA, shown as
        // 833 mA.
        if (!currentUA) {
            if (auto uw = within(integer(f, "POWER_NOW"), -kMaxMicroWatts, kMaxMicroWatts); uw && voltageNowUV)
                currentUA = std::int64_t(double(*uw) * 1e6 / double(*voltageNowUV));
        }
    }
    if (currentUA) {
        std::int64_t ma = *currentUA / 1000;
        // When discharging, the current is made negative whatever sign the driver uses; other
        // statuses keep the driver's sign.
        b.currentMA = b.status == "Discharging" ? -std::llabs(ma) : ma;
    }

    // Times in minutes: the driver's own estimate, else charge over current.
    auto seconds = [&](std::string_view key) -> std::optional<std::int64_t> {
        auto s = within(integer(f, key), 0, kMaxSeconds);
        if (!s) return std::nullopt;
        // Truncates: 179 seconds becomes 2 minutes.
        return *s / 60;
    };
    // With no current the magnitude is 0, which rules out both computed estimates.
    std::int64_t magnitude = b.currentMA ? std::llabs(*b.currentMA) : 0;
    if (b.status == "Discharging") {
        b.minutesToEmpty = seconds("TIME_TO_EMPTY_NOW");
        // 3000 mAh at 1500 mA gives 120 minutes to empty.
        if (!b.minutesToEmpty && magnitude > 0 && b.chargeNowMAh) b.minutesToEmpty = *b.chargeNowMAh * 60 / magnitude;
    } else if (b.status == "Charging") {
        b.minutesToFull = seconds("TIME_TO_FULL_NOW");
        // Requires full to be at least now, so a reading above full gives no estimate instead of a
        // negative one.
        if (!b.minutesToFull && magnitude > 0 && b.chargeNowMAh && b.chargeFullMAh &&
            *b.chargeFullMAh >= *b.chargeNowMAh)
            b.minutesToFull = (*b.chargeFullMAh - *b.chargeNowMAh) * 60 / magnitude;
    }
    return b;
}

bool LinuxPowerSupply::drawsFromBattery(const Supplies& supplies) {
    // Any online external supply means the machine is not on battery, and so does the absence of a
    // system battery.
    if (supplies.externalOnline || !supplies.battery) return false;
    // Every listed mains or USB supply is offline; a laptop that lists none says so through
    // its battery's status. Otherwise it is a battery that charges from a supply the kernel
    // does not list.
    return supplies.hasExternal || text(*supplies.battery, "STATUS") == "Discharging";
}

bool LinuxPowerSupply::isOnBattery() const { return drawsFromBattery(scan()); }

std::optional<PowerSourcesInfo> LinuxPowerSupply::copyInfo() const {
    auto supplies = scan();
    PowerSourcesInfo info;
    info.providingType = std::string(drawsFromBattery(supplies) ? kPowerSourceBattery : kPowerSourceAC);

    // The sources list is always present; it stays empty when there is no battery.
    info.sources.emplace();
    if (auto b = batteryFrom(supplies)) {
        RegistryDict d;
        // The percentage is preferred, against a maximum of 100. Otherwise the mAh pair is used.
        // With neither, both capacity keys are left out.
        if (b->capacityPercent) {
            d["Current Capacity"] = *b->capacityPercent;
            d["Max Capacity"] = 100;
        } else if (b->chargeNowMAh && b->chargeFullMAh) {
            d["Current Capacity"] = *b->chargeNowMAh;
            d["Max Capacity"] = *b->chargeFullMAh;
        }
        d["Is Charging"] = b->status == "Charging";
        if (b->minutesToFull) d["Time to Full Charge"] = *b->minutesToFull;
        if (b->minutesToEmpty) d["Time to Empty"] = *b->minutesToEmpty;
        d["Name"] = b->name;
        info.sources->push_back(std::move(d));
    }
    return info;
}

std::vector<RegistryEntry> LinuxPowerSupply::batteryEntries() const {
    auto b = readBattery();
    // Reports at most one entry: none without a battery, and the chosen battery otherwise.
    if (!b) return {};
    RegistryEntry e;
    e.className = std::string(kBatteryClass);
    e.name = b->name;
    e.path = "IOService:/power_supply/" + b->name;
    // Absent values are left out rather than written as zero.
    auto put = [&](const char* key, const std::optional<std::int64_t>& v) {
        if (v) e.properties[key] = *v;
    };
    put("AppleRawCurrentCapacity", b->chargeNowMAh);
    put("AppleRawMaxCapacity", b->chargeFullMAh);
    put("DesignCapacity", b->chargeDesignMAh);
    put("Voltage", b->voltageMV);
    put("Amperage", b->currentMA);
    put("CycleCount", b->cycleCount);
    return {std::move(e)};
}

void LinuxPowerSupply::registerWith(ProviderIORegistry& registry, std::shared_ptr<LinuxPowerSupply> supply) {
    // The callback holds its own shared_ptr, so the supply lives as long as the registered class
    // does.
    registry.addClass(std::string(kBatteryClass), [supply] { return supply->batteryEntries(); });
}

}  // namespace vtl

/*
 * Registers simulated storage, battery, memory and product providers in a registry, and fills the
 * platform's network and power members. Disk counters are computed afresh on every query from the
 * time elapsed since registration, so they grow with the clock; the other entries are constant.
 * disk() returns the driver entry, with its device as a shared parent and its media as a child, so
 * a lookup that starts from the driver class can reach the product name above it and the BSD name
 * below it.
 */
#include "platform/sim/SimulatedDevices.h"

#include "platform/Platform.h"
#include "platform/sim/SimulatedNetworkInterfaces.h"

namespace vtl::sim {

namespace {

std::vector<std::uint8_t> textBytes(std::string_view s) {
    // A terminating NUL is appended, so "LPDDR5" becomes 7 bytes.
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

RegistryEntry disk(std::string_view bsd, std::string_view product, double t, std::uint64_t readBase, double readRate,
                   std::uint64_t writeBase, double writeRate) {
    auto device = std::make_shared<RegistryEntry>();
    device->className = "IOBlockStorageDevice";
    device->name = std::string(bsd);
    device->path = "IOService:/sim/" + std::string(bsd);
    device->properties["Device Characteristics"] = RegistryDict{{"Product Name", std::string(product)}};

    // Each counter is its base plus rate times elapsed seconds, truncated: after 10 s, disk0 has
    // read 48 000 000 000 + 35 000 000 bytes.
    auto grown = [t](std::uint64_t base, double perSecond) { return base + std::uint64_t(perSecond * t); };
    RegistryEntry driver;
    driver.className = "IOBlockStorageDriver";
    driver.name = "IOBlockStorageDriver";
    driver.path = device->path + "/IOBlockStorageDriver";
    driver.properties["Statistics"] = RegistryDict{
        {"Bytes (Read)", grown(readBase, readRate)},
        {"Bytes (Write)", grown(writeBase, writeRate)},
        {"Operations (Read)", grown(readBase / 16384, readRate / 16384)},
        {"Operations (Write)", grown(writeBase / 32768, writeRate / 32768)},
    };
    RegistryEntry media;
    media.className = "IOMedia";
    media.name = std::string(bsd);
    media.properties["BSD Name"] = std::string(bsd);
    driver.children.push_back(std::move(media));
    // The device is held by shared pointer as the parent, so it lives on with the returned driver
    // after this function ends.
    driver.parent = std::move(device);
    return driver;
}

}  // namespace

void registerDeviceProviders(ProviderIORegistry& registry, const Clock& clock) {
    // The start is taken once, at registration, so t is near zero on the first query and elapsed
    // time is counted from here rather than from the clock's epoch.
    TimePoint start = clock.continuousNow();
    registry.addClass("IOBlockStorageDriver", [&clock, start] {
        double t = toSeconds(clock.continuousNow() - start);
        return std::vector<RegistryEntry>{
            disk("disk0", "APPLE SSD AP1024Z", t, 48'000'000'000, 3'500'000, 31'000'000'000, 1'200'000),
            disk("disk4", "Samsung Portable SSD T7", t, 2'000'000'000, 0, 640'000'000, 0),
        };
    });
    registry.addClass("AppleSmartBattery", [] {
        RegistryEntry e;
        e.className = "AppleSmartBattery";
        e.name = "AppleSmartBattery";
        e.path = "IOService:/AppleARMPE/charger/AppleSmartBattery";
        e.properties = RegistryDict{
            {"AppleRawCurrentCapacity", 4811},
            {"AppleRawMaxCapacity", 6330},
            {"DesignCapacity", 6075},
            {"CycleCount", 142},
            {"Voltage", 12374},
            {"Amperage", std::int64_t(4294965862)},
        };
        return std::vector<RegistryEntry>{std::move(e)};
    });
    registry.addPath("IODeviceTree:/memory", [] {
        RegistryEntry e;
        e.name = "memory";
        e.path = "IODeviceTree:/memory";
        e.properties["dram-type"] = textBytes("LPDDR5");
        // 4266 × 10^6 is 4 266 000 000, which fits in 32 bits; it is written as a little-endian
        // word, low byte first.
        std::uint32_t v = 4266u * 1'000'000u;
        e.properties["dram-speed"] = std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8),
                                                               std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        return std::optional<RegistryEntry>(std::move(e));
    });
    registry.addPath("IODeviceTree:/product", [] {
        RegistryEntry e;
        e.name = "product";
        e.path = "IODeviceTree:/product";
        e.properties["product-name"] = textBytes("MacBook Pro (14-inch, 2023)");
        return std::optional<RegistryEntry>(std::move(e));
    });
}

PowerSourcesInfo standardPowerSources() {
    PowerSourcesInfo info;
    info.providingType = std::string(kPowerSourceBattery);
    info.sources = std::vector<RegistryDict>{RegistryDict{
        {"Current Capacity", 76},
        {"Max Capacity", 100},
        {"Is Charging", false},
        {"Time to Empty", 312},
        {"Name", "InternalBattery-0"},
    }};
    return info;
}

void installDevices(Platform& platform, const Clock& clock) {
    // This replaces any network and power objects already present; the registry is dereferenced,
    // so it must already be set.
    platform.network = std::make_unique<SimulatedNetworkInterfaces>(clock);
    platform.power = std::make_unique<FixedPowerSources>(standardPowerSources());
    registerDeviceProviders(*platform.registry, clock);
}

}  // namespace vtl::sim

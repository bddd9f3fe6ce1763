#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/IORegistry.h"
#include "platform/PowerSources.h"
#include "platform/async/Clock.h"

namespace vtl {

// /sys/class/power_supply: the power-source information (providing source and the battery's
// description) and the battery controller's registry entry (class "AppleSmartBattery").
// The battery is the first supply of type Battery whose scope is not Device (a mouse or a
// headset reports its own battery with scope Device). Each supply is read through its uevent
// file, one read per supply.
class LinuxPowerSupply final : public PowerSources {
  public:
    static constexpr std::string_view kBatteryClass = "AppleSmartBattery";

    // The battery in the units the registry speaks: mAh, mV and mA. A battery reporting
    // energy (µWh, µW) is converted with its design minimum voltage (else its present
    // voltage); the current is negative while discharging whatever sign the driver uses.
    struct Battery {
        std::string name;
        std::string status;  // "Charging", "Discharging", "Full", ...
        std::optional<std::int64_t> capacityPercent;
        std::optional<std::int64_t> chargeNowMAh;
        std::optional<std::int64_t> chargeFullMAh;
        std::optional<std::int64_t> chargeDesignMAh;
        std::optional<std::int64_t> voltageMV;
        std::optional<std::int64_t> currentMA;
        std::optional<std::int64_t> cycleCount;
        std::optional<std::int64_t> minutesToEmpty;
        std::optional<std::int64_t> minutesToFull;
    };

    // With a `clock` (which must outlive this), the supplies are listed once and looked for
    // again `kRelookInterval` later on its continuous clock, or at the next read after a listed
    // one could not be read: a supply that appears is found at the next look. Without one,
    // every read lists them.
    static constexpr Duration kRelookInterval = std::chrono::seconds(30);
    explicit LinuxPowerSupply(std::filesystem::path root = "/", const Clock* clock = nullptr);
    ~LinuxPowerSupply() override;

    std::optional<PowerSourcesInfo> copyInfo() const override;
    // Whether the machine draws from its battery: the providing source of copyInfo(), and the
    // one rule the polling mode follows too. A system battery, no mains or USB supply online,
    // and either such a supply listed or the battery discharging.
    bool isOnBattery() const;
    // The battery controller entry; empty without a system battery.
    std::vector<RegistryEntry> batteryEntries() const;

    std::optional<Battery> readBattery() const;

    static void registerWith(ProviderIORegistry& registry, std::shared_ptr<LinuxPowerSupply> supply);

  private:
    struct Supplies;
    Supplies scan() const;
    static std::optional<Battery> batteryFrom(const Supplies& supplies);
    static bool drawsFromBattery(const Supplies& supplies);

    std::vector<std::filesystem::path> supplyFolders() const;

    std::filesystem::path root_;
    const Clock* clock_;
    struct Listing;
    std::unique_ptr<Listing> listing_;
};

}  // namespace vtl

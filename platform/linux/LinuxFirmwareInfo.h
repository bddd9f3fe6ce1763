#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/IORegistry.h"

namespace vtl {

// The machine's firmware descriptions as the device-tree paths the system information reads:
// "IODeviceTree:/memory" with "dram-type" and "dram-speed" from the first populated SMBIOS
// memory device (/sys/firmware/dmi/entries/17-*/raw, readable by root only: otherwise the
// entry is absent), and "IODeviceTree:/product" with "product-name" from the DMI product
// family or the device tree's model.
class LinuxFirmwareInfo {
  public:
    struct MemoryDevice {
        std::optional<std::string> type;  // "DDR4", "LPDDR5", ...
        std::optional<std::uint32_t> speedMTps;
    };

    explicit LinuxFirmwareInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

    std::optional<RegistryEntry> memoryEntry() const;
    std::optional<RegistryEntry> productEntry() const;

    // One SMBIOS type-17 structure; nothing when it is not one or no module is installed.
    static std::optional<MemoryDevice> parseMemoryDevice(std::span<const std::uint8_t> raw);

    static void registerWith(ProviderIORegistry& registry, const std::filesystem::path& root);

  private:
    std::filesystem::path root_;
};

}  // namespace vtl

/*
 * Turns SMBIOS and DMI/device-tree data into two registry entries. memoryEntry lists the "17-<n>"
 * folders of the DMI entries in numeric order and builds its entry from the first whose raw file
 * reads and parses as an installed module. productEntry takes the first non-placeholder line among
 * three candidate files. registerWith shares one LinuxFirmwareInfo between both closures, and each
 * query reads the files again.
 */
#include "platform/linux/LinuxFirmwareInfo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <vector>

#include "platform/linux/DMI.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// A little-endian 16-bit read; the caller must keep at + 1 within raw.
std::uint16_t word(std::span<const std::uint8_t> raw, std::size_t at) {
    return std::uint16_t(raw[at] | (raw[at + 1] << 8));
}
// A little-endian 32-bit read; the caller must keep at + 3 within raw.
std::uint32_t dword(std::span<const std::uint8_t> raw, std::size_t at) {
    return std::uint32_t(raw[at]) | (std::uint32_t(raw[at + 1]) << 8) | (std::uint32_t(raw[at + 2]) << 16) |
           (std::uint32_t(raw[at + 3]) << 24);
}

// SMBIOS memory types that name a DRAM generation.
std::optional<std::string> memoryTypeName(std::uint8_t code) {
    switch (code) {
        case 0x0F: return "SDRAM";
        case 0x12: return "DDR";
        case 0x13: return "DDR2";
        case 0x14: return "DDR2 FB-DIMM";
        case 0x18: return "DDR3";
        case 0x1A: return "DDR4";
        case 0x1B: return "LPDDR";
        case 0x1C: return "LPDDR2";
        case 0x1D: return "LPDDR3";
        case 0x1E: return "LPDDR4";
        case 0x20: return "HBM";
        case 0x21: return "HBM2";
        case 0x22: return "DDR5";
        case 0x23: return "LPDDR5";
        case 0x24: return "HBM3";
        default: return std::nullopt;
    }
}

// Speed fields: 0 is unknown, 0xFFFF points to the 32-bit extended field.
std::optional<std::uint32_t> speedAt(std::span<const std::uint8_t> raw, std::size_t at, std::size_t extendedAt) {
    // A structure too short for the field gives no speed.
    if (raw.size() < at + 2) return std::nullopt;
    std::uint16_t s = word(raw, at);
    if (s == 0) return std::nullopt;
    if (s != 0xFFFF) return s;
    if (raw.size() < extendedAt + 4) return std::nullopt;
    // Bit 31 is masked off: an extended value of 0x80001900 reads as 6400.
    std::uint32_t ext = dword(raw, extendedAt) & 0x7FFFFFFF;
    if (ext == 0) return std::nullopt;
    return ext;
}

// A NUL-terminated copy, so "DDR4" becomes 5 bytes.
std::vector<std::uint8_t> textBytes(std::string_view s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

}  // namespace

std::optional<LinuxFirmwareInfo::MemoryDevice> LinuxFirmwareInfo::parseMemoryDevice(std::span<const std::uint8_t> raw) {
    // Requires at least 0x17 bytes, type 17, and a formatted-length byte from 0x15 up to the
    // buffer size. Later reads are limited to that formatted area.
    if (raw.size() < 0x17 || raw[0] != 17 || raw[1] < 0x15 || raw[1] > raw.size()) return std::nullopt;
    std::span<const std::uint8_t> formatted = raw.first(raw[1]);
    std::uint16_t size = word(formatted, 0x0C);
    // A size word of 0 marks a slot without a module.
    if (size == 0) return std::nullopt;  // empty slot
    MemoryDevice d;
    d.type = memoryTypeName(formatted[0x12]);
    // The configured speed is what the module runs at; the rated speed stands in without it.
    d.speedMTps = speedAt(formatted, 0x20, 0x58);
    if (!d.speedMTps) d.speedMTps = speedAt(formatted, 0x15, 0x54);
    return d;
}

std::optional<RegistryEntry> LinuxFirmwareInfo::memoryEntry() const {
    std::error_code ec;
    std::vector<std::pair<int, std::filesystem::path>> devices;
    // An error ends the listing; a missing folder gives no devices and thus no entry.
    for (std::filesystem::directory_iterator it(sysfs::under(root_, "/sys/firmware/dmi/entries"), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("17-")) continue;
        int index = 0;
        // Parses the digits after "17-"; trailing characters are not checked, so "17-3" gives 3.
        auto [p, e] = std::from_chars(name.data() + 3, name.data() + name.size(), index);
        if (e != std::errc()) continue;
        devices.emplace_back(index, it->path());
    }
    // Sorts by numeric index, so "17-10" comes after "17-2".
    std::sort(devices.begin(), devices.end());
    for (const auto& [index, dir] : devices) {
        auto raw = sysfs::readFile(dir / "raw", 64 * 1024);
        if (!raw) continue;  // root-only on most systems
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
        auto device = parseMemoryDevice(bytes);
        if (!device) continue;
        RegistryEntry e;
        e.className = "IODTNVRAM";
        e.name = "memory";
        e.path = "IODeviceTree:/memory";
        if (device->type) e.properties["dram-type"] = textBytes(*device->type);
        // The registry's speed is Hz-like: MT/s x 10^6 in 32 bits. Faster memory than fits
        // (above 4294 MT/s) is left without a speed rather than shown wrongly.
        if (device->speedMTps && std::uint64_t(*device->speedMTps) * 1'000'000 <= 0xFFFFFFFFull) {
            std::uint32_t v = *device->speedMTps * 1'000'000u;
            // Stored least significant byte first.
            e.properties["dram-speed"] = std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8),
                                                                   std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        }
        // Only the first installed module in index order is described.
        return e;
    }
    return std::nullopt;
}

std::optional<RegistryEntry> LinuxFirmwareInfo::productEntry() const {
    std::optional<std::string> name;
    for (auto path :
         {"/sys/class/dmi/id/product_family", "/proc/device-tree/model", "/sys/firmware/devicetree/base/model"}) {
        auto v = sysfs::readLine(sysfs::under(root_, path));
        if (v && !dmi::isPlaceholder(*v)) {
            name = *v;
            break;
        }
    }
    if (!name) return std::nullopt;
    RegistryEntry e;
    e.className = "IOPlatformDevice";
    e.name = "product";
    e.path = "IODeviceTree:/product";
    e.properties["product-name"] = textBytes(*name);
    return e;
}

void LinuxFirmwareInfo::registerWith(ProviderIORegistry& registry, const std::filesystem::path& root) {
    auto info = std::make_shared<LinuxFirmwareInfo>(root);
    registry.addPath("IODeviceTree:/memory", [info] { return info->memoryEntry(); });
    registry.addPath("IODeviceTree:/product", [info] { return info->productEntry(); });
}

}  // namespace vtl

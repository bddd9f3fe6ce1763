/*
 * Names a DRM card from its device folder. When both vendor and device IDs parse, the name shows
 * them, prefixed by a vendor name if the vendor is one of the few known here. Otherwise the name
 * is the DRIVER= value from the device's uevent file.
 */
#include "platform/linux/LinuxGPUName.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

std::optional<unsigned> hexId(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // Accepts an optional "0x" prefix followed by hex digits only, at most 0xFFFF: "0x10de" gives
    // 0x10DE.
    if (ec != std::errc() || p != s.data() + s.size() || v > 0xFFFF) return std::nullopt;
    return v;
}

std::string_view vendorName(unsigned id) {
    switch (id) {
        case 0x1002: return "AMD";
        case 0x8086: return "Intel";
        case 0x10DE: return "NVIDIA";
        case 0x1AF4: return "Virtio";
        case 0x15AD: return "VMware";
        case 0x1234: return "QEMU";
        // Other vendors get an empty name, which readName treats as unknown.
        default: return {};
    }
}

std::optional<std::string> readName(const std::filesystem::path& cardDir) {
    auto device = cardDir / "device";
    auto vendor = hexId(sysfs::readLine(device / "vendor"));
    auto product = hexId(sysfs::readLine(device / "device"));
    if (vendor && product) {
        auto name = vendorName(*vendor);
        // Example: vendor 0x10de and device 0x1234 give "NVIDIA GPU [10de:1234]".
        if (!name.empty()) return fmt::format("{} GPU [{:04x}:{:04x}]", name, *vendor, *product);
        // An unknown vendor keeps only the IDs: "GPU [abcd:1234]".
        return fmt::format("GPU [{:04x}:{:04x}]", *vendor, *product);
    }
    // Reached when either ID is missing or fails to parse.
    if (auto uevent = sysfs::readFile(device / "uevent", 16 * 1024)) {
        std::string_view rest = *uevent;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (line.starts_with("DRIVER=")) {
                auto driver = sysfs::trim(line.substr(7));
                // The first DRIVER= line with a non-empty value wins.
                if (!driver.empty()) return std::string(driver);
            }
        }
    }
    // Neither IDs nor a driver name: the card stays unnamed.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> drmCardName(const std::filesystem::path& cardDir) { return readName(cardDir); }

}  // namespace vtl

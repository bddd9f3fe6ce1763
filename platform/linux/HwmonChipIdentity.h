#pragma once
// What names an hwmon chip. The kernel numbers its chips hwmon0, hwmon1, ... in the order their
// drivers register them, so a driver reloaded, a chip plugged in again or another chip added
// first may give a chip another number, or give its number to another chip: hwmonN never names
// a chip for longer than one registration. What stays is the device the chip belongs to and the
// chip's name (a chip of no device, a virtual one or one in a copy of a tree, has its name
// alone). Where several chips have both in common (two chips of one name under one device, two
// virtual chips of one name), nothing that outlives a registration tells them apart: only the
// registration does, their hwmonN together with their folder's inode, which a new registration
// never has again, and only until one of them is registered again.
// Everything kept of a chip (the records of forced fans, the measured limits) and every search
// for a chip (the records' walk) names it through of().
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vtl {

struct HwmonChipIdentity {
    std::string name;                             // its "name" ("" when it has none)
    std::optional<std::filesystem::path> device;  // the device it belongs to
    std::string hwmon;                            // "hwmon3": its number in this registration
    std::uint64_t node = 0;                       // its folder's inode in this registration
    std::filesystem::path folder;                 // its folder, links resolved

    // The chip whose folder is `chip` (an entry of /sys/class/hwmon, or what it links to);
    // nothing when there is no such folder.
    static std::optional<HwmonChipIdentity> of(const std::filesystem::path& chip);
    // The chip folder an attribute belongs to: the attribute's folder, or the one above it for
    // a driver that keeps its attributes in the chip's device folder ("hwmon2/device/pwm1").
    static std::filesystem::path folderOf(const std::filesystem::path& attribute);
    // Every chip of a class folder (/sys/class/hwmon), in no particular order.
    static std::vector<HwmonChipIdentity> all(const std::filesystem::path& classFolder);

    // Whether `other` may be this chip in another registration: what survives a reload agrees.
    bool mayBe(const HwmonChipIdentity& other) const { return device == other.device && name == other.name; }
    // Whether `other` is this chip in this very registration.
    bool isSameRegistration(const HwmonChipIdentity& other) const {
        return mayBe(other) && hwmon == other.hwmon && node == other.node;
    }
    // The device's path, or for a chip of no device its own folder's: where its measured
    // limits are kept, which a reload of such a chip loses.
    std::filesystem::path deviceOrFolder() const { return device.value_or(folder); }
};

}  // namespace vtl

#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vtl {

// Cumulative counters of one block-storage device.
struct DiskIOSnapshot {
    std::string name;
    std::optional<std::string> bsdDevice;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t readOps = 0;
    std::uint64_t writeOps = 0;

    bool operator==(const DiskIOSnapshot&) const = default;

    // The device name when known, else the display name.
    const std::string& id() const { return bsdDevice ? *bsdDevice : name; }
};

}  // namespace vtl

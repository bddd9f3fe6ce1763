/*
 * One network interface as read at one moment: its BSD name, kind, active flag, optional addresses
 * and byte counters. The kind enum follows the RawValue.h pattern: rawValue gives each case's name
 * and EnumCases lists the cases, so a stored name converts back through fromRawValue.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Models/RawValue.h"

namespace vtl {

struct NetworkInterfaceSnapshot {
    enum class Kind { wifi, ethernet, loopback, cellular, vpn, other };

    std::string bsdName;
    Kind kind = Kind::other;
    bool isActive = false;
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
    std::optional<std::string> macAddress;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    bool operator==(const NetworkInterfaceSnapshot&) const = default;

    // The BSD name is the identity, so two snapshots of one interface taken at different times
    // share an id, while operator== still tells them apart by counters and addresses.
    const std::string& id() const { return bsdName; }
};

constexpr std::string_view rawValue(NetworkInterfaceSnapshot::Kind k) {
    switch (k) {
        case NetworkInterfaceSnapshot::Kind::wifi: return "wifi";
        case NetworkInterfaceSnapshot::Kind::ethernet: return "ethernet";
        case NetworkInterfaceSnapshot::Kind::loopback: return "loopback";
        case NetworkInterfaceSnapshot::Kind::cellular: return "cellular";
        case NetworkInterfaceSnapshot::Kind::vpn: return "vpn";
        case NetworkInterfaceSnapshot::Kind::other: return "other";
    }
    // Reached only for a value outside the six named cases, such as one cast from an integer.
    return "";
}

template <>
struct EnumCases<NetworkInterfaceSnapshot::Kind> {
    // fromRawValue returns the first case here whose name matches, so each case must appear once
    // with a distinct name.
    static constexpr std::array values{
        NetworkInterfaceSnapshot::Kind::wifi,     NetworkInterfaceSnapshot::Kind::ethernet,
        NetworkInterfaceSnapshot::Kind::loopback, NetworkInterfaceSnapshot::Kind::cellular,
        NetworkInterfaceSnapshot::Kind::vpn,      NetworkInterfaceSnapshot::Kind::other};
};

}  // namespace vtl

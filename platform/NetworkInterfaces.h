#pragma once
// The system's interface-address list as the network monitor walks it: one entry per address
// of an interface (IPv4, IPv6, link layer), in the system's order. Link-layer entries carry the
// interface's byte counters and its kind, which the platform decides from what it knows of
// the device (on Linux: sysfs), not from the interface's name.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

enum class InterfaceKind { loopback, wifi, ethernet, cellular, vpn, other };

struct InterfaceAddress {
    enum class Family { none, ipv4, ipv6, link, other };
    struct Counters {
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        bool operator==(const Counters&) const = default;
    };

    std::string name;
    std::uint32_t flags = 0;
    // `none`: the entry carries no address (the walk skips it).
    Family family = Family::none;
    // The socket address of an IPv4 or IPv6 entry, as the system gives it.
    sockaddr_storage address{};
    // Link layer: the hardware address bytes, as many as the link has (none for tunnels).
    std::vector<std::uint8_t> hardwareAddress;
    // Link layer: the interface's byte counters, when the entry carries them.
    std::optional<Counters> counters;
    // Link layer: what kind of interface this is.
    InterfaceKind kind = InterfaceKind::other;
};

struct InterfaceAddressList {
    // errno of a failed read; 0 when the list was read.
    int error = 0;
    std::vector<InterfaceAddress> entries;
};

class NetworkInterfaces {
  public:
    virtual ~NetworkInterfaces() = default;
    // A fresh read of the list (one walk per refresh).
    virtual InterfaceAddressList read() = 0;
};

// Entries built from texts, for the simulated Mac and tests. A text that does not parse
// gives an entry without an address.
InterfaceAddress makeIPv4Entry(std::string name, std::uint32_t flags, std::string_view address);
InterfaceAddress makeIPv6Entry(std::string name, std::uint32_t flags, std::string_view address,
                               std::uint32_t scopeId = 0);
InterfaceAddress makeLinkEntry(std::string name, std::uint32_t flags, InterfaceKind kind,
                               std::vector<std::uint8_t> hardwareAddress,
                               std::optional<InterfaceAddress::Counters> counters);

}  // namespace vtl

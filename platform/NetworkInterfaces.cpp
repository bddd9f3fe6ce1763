/*
 * Builds interface-address entries from textual addresses, as the header's helpers promise. Each
 * helper fills name and flags first, so an entry keeps them even when its address text does not
 * parse; only a successful parse sets the family and copies the socket address into the storage.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>

#include <cstring>

namespace vtl {

InterfaceAddress makeIPv4Entry(std::string name, std::uint32_t flags, std::string_view address) {
    InterfaceAddress e;
    e.name = std::move(name);
    e.flags = flags;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // inet_pton returns 1 only for a well-formed address; on 0 or -1 the family stays `none` and
    // `address` stays zeroed.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &sin.sin_addr) == 1) {
        e.family = InterfaceAddress::Family::ipv4;
        std::memcpy(&e.address, &sin, sizeof sin);
    }
    return e;
}

InterfaceAddress makeIPv6Entry(std::string name, std::uint32_t flags, std::string_view address, std::uint32_t scopeId) {
    InterfaceAddress e;
    e.name = std::move(name);
    e.flags = flags;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    // The scope id is set before parsing so that it travels inside the copied sockaddr_in6.
    sin6.sin6_scope_id = scopeId;
    if (::inet_pton(AF_INET6, std::string(address).c_str(), &sin6.sin6_addr) == 1) {
        e.family = InterfaceAddress::Family::ipv6;
        std::memcpy(&e.address, &sin6, sizeof sin6);
    }
    return e;
}

InterfaceAddress makeLinkEntry(std::string name, std::uint32_t flags, InterfaceKind kind,
                               std::vector<std::uint8_t> hardwareAddress,
                               std::optional<InterfaceAddress::Counters> counters) {
    InterfaceAddress e;
    e.name = std::move(name);
    e.flags = flags;
    // A link entry always gets the `link` family and never carries a socket address.
    e.family = InterfaceAddress::Family::link;
    e.kind = kind;
    e.hardwareAddress = std::move(hardwareAddress);
    e.counters = counters;
    return e;
}

}  // namespace vtl

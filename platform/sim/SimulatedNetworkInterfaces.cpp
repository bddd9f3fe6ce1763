/*
 * Produces the simulated interface list. Unless a test has fixed the list, each read builds link
 * entries for five interfaces and then their IPv4 and IPv6 addresses. The counters of the busy
 * interfaces grow linearly from construction time on the continuous clock. The mutex guards the
 * fixed list.
 */
#include "platform/sim/SimulatedNetworkInterfaces.h"

#include <net/if.h>

namespace vtl::sim {

namespace {

constexpr std::uint32_t kUpRunning = IFF_UP | IFF_RUNNING;

}  // namespace

SimulatedNetworkInterfaces::SimulatedNetworkInterfaces(const Clock& clock)
    : clock_(clock), start_(clock.continuousNow()) {}

InterfaceKind SimulatedNetworkInterfaces::kindForName(std::string_view name) {
    if (name == "lo0") return InterfaceKind::loopback;
    if (name.starts_with("utun") || name.starts_with("ppp") || name.starts_with("ipsec")) return InterfaceKind::vpn;
    if (name.starts_with("pdp_ip")) return InterfaceKind::cellular;
    // en0 must be tested before the general en prefix, or Wi-Fi would come out as Ethernet.
    if (name == "en0") return InterfaceKind::wifi;
    if (name.starts_with("en")) return InterfaceKind::ethernet;
    return InterfaceKind::other;
}

void SimulatedNetworkInterfaces::setList(InterfaceAddressList list) {
    std::lock_guard lock(mutex_);
    fixed_ = std::move(list);
}

InterfaceAddressList SimulatedNetworkInterfaces::read() {
    std::lock_guard lock(mutex_);
    // A fixed list is returned as it was set, counters and all.
    if (fixed_) return *fixed_;
    double t = toSeconds(clock_.continuousNow() - start_);
    // Rates are per second and the product is truncated: after 10 s, en0's incoming counter is
    // 7,340,032,000 + 12,500,000 = 7,352,532,000.
    auto grown = [t](std::uint64_t base, double perSecond) { return base + std::uint64_t(perSecond * t); };

    InterfaceAddressList l;
    auto link = [&](const char* name, std::uint32_t flags, std::vector<std::uint8_t> mac, std::uint64_t in,
                    std::uint64_t out) {
        l.entries.push_back(
            makeLinkEntry(name, flags, kindForName(name), std::move(mac), InterfaceAddress::Counters{in, out}));
    };
    link("lo0", kUpRunning | IFF_LOOPBACK, {}, grown(48'000'000, 2'000), grown(48'000'000, 2'000));
    link("en0", kUpRunning, {0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}, grown(7'340'032'000, 1'250'000),
         grown(912'000'000, 180'000));
    // en1 and awdl0 are up but not running, and their counters never move.
    link("en1", IFF_UP, {0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0b}, 0, 0);
    link("utun3", kUpRunning, {}, grown(210'000'000, 90'000), grown(64'000'000, 30'000));
    link("awdl0", IFF_UP, {0x2a, 0x11, 0x5e, 0x70, 0x81, 0x92}, 12'000, 9'000);
    // Address entries follow all the link entries and reuse the same names and flags.
    l.entries.push_back(makeIPv4Entry("lo0", kUpRunning | IFF_LOOPBACK, "127.0.0.1"));
    l.entries.push_back(makeIPv6Entry("lo0", kUpRunning | IFF_LOOPBACK, "::1"));
    l.entries.push_back(makeIPv4Entry("en0", kUpRunning, "192.168.1.23"));
    l.entries.push_back(makeIPv6Entry("en0", kUpRunning, "fe80::1c8a:4b2e:9d01:7f10", 4));
    l.entries.push_back(makeIPv6Entry("en0", kUpRunning, "2001:db8:85a3::8a2e:370:7334"));
    l.entries.push_back(makeIPv6Entry("utun3", kUpRunning, "fd00:6b8e::2"));
    return l;
}

}  // namespace vtl::sim

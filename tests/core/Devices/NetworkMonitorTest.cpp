/*
 * Tests how NetworkMonitor turns an interface address list into per-interface snapshots, a primary
 * interface, byte totals and rates. The list holds link entries with flags, kind, hardware address
 * and optional counters, plus IPv4 and IPv6 address entries. FakeInterfaces returns whatever list
 * a test stores, and NetworkFixture advances the manual clock, refreshes and returns the newest
 * reading, so rates come from per-interface counter differences between consecutive refreshes.
 * Further tests check LinuxNetworkInterfaces classifying kinds from sysfs fixtures and converting
 * a hand-built getifaddrs chain, and the simulated source giving a wifi primary and growing
 * counters.
 */
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Services/Devices/NetworkMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxNetworkInterfaces.h"
#include "platform/sim/SimulatedNetworkInterfaces.h"

using namespace vtl;
using vtl::monitortest::TestRuntime;

namespace {

// kUp alone marks an interface as up but not running. The activity test below shows that only
// loopback counts as active with it.
constexpr std::uint32_t kUp = IFF_UP;
constexpr std::uint32_t kUpRunning = IFF_UP | IFF_RUNNING;
using K = NetworkInterfaceSnapshot::Kind;

// Each read returns a copy of list, including its error code, so a test can swap entries or inject
// a failure before any refresh.
class FakeInterfaces final : public NetworkInterfaces {
  public:
    InterfaceAddressList list;
    InterfaceAddressList read() override { return list; }
};

// Always attaches counters, even 0/0. Tests of failed counter reads call makeLinkEntry directly
// with an empty optional instead.
InterfaceAddress link(const char* name, std::uint32_t flags, InterfaceKind kind, std::uint64_t in = 0,
                      std::uint64_t out = 0, std::vector<std::uint8_t> mac = {}) {
    return makeLinkEntry(name, flags, kind, std::move(mac), InterfaceAddress::Counters{in, out});
}

struct NetworkFixture {
    FakeInterfaces source;
    TestRuntime vr;
    ManualClock& clock = vr.clock;
    // A reference to the runtime's log sink, for checking what a refresh logged.
    std::shared_ptr<MemoryLogSink>& sink = vr.logSink;
    // Declared after source and vr, which it is given, so both are already built when it is
    // constructed.
    NetworkMonitor monitor{vr.rt, source};

    const NetworkReading& refreshAfter(double seconds) {
        clock.advance(vtl::seconds(seconds));
        vr.finish(monitor.refresh());
        return *monitor.latest.value();
    }
    // Linear search by name, returning nullptr when absent. Callers here dereference it directly,
    // so the name must be in the reading.
    static const NetworkInterfaceSnapshot* find(const NetworkReading& r, std::string_view name) {
        for (const auto& i : r.interfaces)
            if (i.bsdName == name) return &i;
        return nullptr;
    }
};

}  // namespace

// Order of preference: wifi, then ethernet, then cellular, then vpn, then other. An IPv6-only
// address is enough to qualify, loopback is never chosen, and an interface that is up but not
// running is not chosen either.
TEST(NetworkMonitor, PrimaryPrefersWifiThenEthernetThenCellularThenVpn) {
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> entries;
        std::optional<std::string> primary;
    };
    std::vector<Case> cases = {
        {"wifi, ethernet with IPv6 only, vpn",
         {link("en0", kUpRunning, InterfaceKind::wifi), makeIPv4Entry("en0", kUpRunning, "192.168.1.5"),
          link("en5", kUpRunning, InterfaceKind::ethernet), makeIPv6Entry("en5", kUpRunning, "2001:db8::7"),
          link("utun3", kUpRunning, InterfaceKind::vpn), makeIPv6Entry("utun3", kUpRunning, "fd00::3")},
         "en0"},
        {"without the wifi",
         {link("en5", kUpRunning, InterfaceKind::ethernet), makeIPv6Entry("en5", kUpRunning, "2001:db8::7"),
          link("utun3", kUpRunning, InterfaceKind::vpn), makeIPv6Entry("utun3", kUpRunning, "fd00::3")},
         "en5"},
        {"cellular before vpn",
         {link("tun0", kUpRunning, InterfaceKind::vpn), makeIPv4Entry("tun0", kUpRunning, "10.8.0.2"),
          link("wwan0", kUpRunning, InterfaceKind::cellular), makeIPv4Entry("wwan0", kUpRunning, "100.64.0.9")},
         "wwan0"},
        {"another kind when nothing better is active",
         {link("lo", kUpRunning, InterfaceKind::loopback), makeIPv4Entry("lo", kUpRunning, "127.0.0.1"),
          link("br0", kUpRunning, InterfaceKind::other), makeIPv4Entry("br0", kUpRunning, "10.0.0.1")},
         "br0"},
        {"only loopback and an inactive wifi",
         {link("lo0", kUp, InterfaceKind::loopback, 700, 700), link("en0", kUp, InterfaceKind::wifi, 5, 6),
          makeIPv4Entry("en0", kUp, "192.168.1.5")},
         std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkFixture f;
        f.source.list.entries = c.entries;
        const auto& r = f.refreshAfter(0);
        // Compares names only, turning a missing primary into nullopt.
        EXPECT_EQ(r.primary ? std::optional(r.primary->bsdName) : std::nullopt, c.primary);
    }
}

TEST(NetworkMonitor, ActivityAndTotalsOverActiveInterfaces) {
    NetworkFixture f;
    // Inputs cover loopback with only IFF_UP, an interface that is up but not running, one running
    // without an address, one running with an address, and addresses with no link entry.
    f.source.list.entries = {
        link("lo0", kUp, InterfaceKind::loopback, 700, 710),
        link("en0", kUp, InterfaceKind::wifi, 5, 6),  // up, not running
        makeIPv4Entry("en0", kUp, "192.168.1.5"),
        link("en1", kUpRunning, InterfaceKind::ethernet, 11, 12),  // running, no address
        link("en2", kUpRunning, InterfaceKind::ethernet, 1000, 2000),
        makeIPv6Entry("en2", kUpRunning, "2001:db8::2"),
        makeIPv4Entry("ghost0", kUpRunning, "10.1.1.1"),  // addresses only: not listed
    };
    const auto& r = f.refreshAfter(0);
    std::vector<std::string> names;
    for (const auto& i : r.interfaces) names.push_back(i.bsdName);
    // The order differs from the input, where lo0 came first. ghost0 has only an address entry and
    // is not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"en0", "en1", "en2", "lo0"}));
    EXPECT_TRUE(f.find(r, "lo0")->isActive);
    EXPECT_FALSE(f.find(r, "en0")->isActive);
    EXPECT_FALSE(f.find(r, "en1")->isActive);
    EXPECT_TRUE(f.find(r, "en2")->isActive);
    // Totals cover active interfaces only: in 700 + 1,000 = 1,700 and out 710 + 2,000 = 2,710. The
    // 5 and 11 bytes of en0 and en1 are left out.
    EXPECT_EQ(r.totalBytesIn, 1700u);
    EXPECT_EQ(r.totalBytesOut, 2710u);
    // The first refresh has no previous counters, so rates are unset even though totals are known.
    EXPECT_FALSE(r.bytesInPerSecond);
}

TEST(NetworkMonitor, AddressSelection) {
    NetworkFixture f;
    // en0 mixes two IPv4 addresses with link-local and global IPv6 ones, en1 has only link-local
    // IPv6, and en2 has two global IPv6 addresses.
    f.source.list.entries = {
        link("en0", kUpRunning, InterfaceKind::wifi),      makeIPv4Entry("en0", kUpRunning, "192.168.1.5"),
        makeIPv4Entry("en0", kUpRunning, "10.0.0.5"),      makeIPv6Entry("en0", kUpRunning, "fe80::1", 2),
        makeIPv6Entry("en0", kUpRunning, "2001:db8::5"),   makeIPv6Entry("en0", kUpRunning, "fe80::2", 2),
        link("en1", kUpRunning, InterfaceKind::ethernet),  makeIPv6Entry("en1", kUpRunning, "fe80::abcd", 3),
        makeIPv6Entry("en1", kUpRunning, "fe80::beef", 3), link("en2", kUpRunning, InterfaceKind::ethernet),
        makeIPv6Entry("en2", kUpRunning, "2001:db8::1"),   makeIPv6Entry("en2", kUpRunning, "2001:db8::2"),
    };
    const auto& r = f.refreshAfter(0);
    EXPECT_EQ(f.find(r, "en0")->ipv4, "192.168.1.5");  // the first IPv4 wins
    EXPECT_EQ(f.find(r, "en0")->ipv6, "2001:db8::5");  // a later link-local does not replace it
    EXPECT_EQ(f.find(r, "en1")->ipv6, "fe80::abcd");   // scope suffix cut, first link-local kept
    EXPECT_EQ(f.find(r, "en2")->ipv6, "2001:db8::2");  // the last global address wins
}

TEST(NetworkMonitor, HardwareAddressText) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}, "3c:22:fb:01:02:0a"},
        {{0, 0, 0, 0, 0, 0}, std::nullopt},
        {{}, std::nullopt},                              // tunnels have none
        {{0x80, 0, 0, 0, 0, 0, 0, 0x01}, std::nullopt},  // not six bytes (InfiniBand-like)
    };
    // Only a six-byte, not all-zero address gets text, as lowercase two-digit hex joined by
    // colons.
    for (const auto& c : cases) EXPECT_EQ(NetworkMonitor::extractMAC(c.bytes), c.text);

    // A later link entry without an address keeps the earlier one.
    NetworkFixture f;
    // Two link entries for en0. The second one's counters replace the first's (bytesIn 2), but its
    // empty hardware address does not clear the MAC.
    f.source.list.entries = {link("en0", kUp, InterfaceKind::wifi, 1, 1, {0x3c, 0x22, 0xfb, 0x01, 0x02, 0x0a}),
                             link("en0", kUp, InterfaceKind::wifi, 2, 2, {})};
    const auto& r = f.refreshAfter(0);
    EXPECT_EQ(r.interfaces[0].macAddress, "3c:22:fb:01:02:0a");
    EXPECT_EQ(r.interfaces[0].bytesIn, 2u);
}

TEST(NetworkMonitor, RatesFromPerInterfaceDifferences) {
    NetworkFixture f;
    auto wifi = [](std::uint64_t in, std::uint64_t out) {
        return std::vector<InterfaceAddress>{link("wlan0", kUpRunning, InterfaceKind::wifi, in, out),
                                             makeIPv4Entry("wlan0", kUpRunning, "192.168.1.5")};
    };
    f.source.list.entries = wifi(10'000, 1'000);
    EXPECT_FALSE(f.refreshAfter(0).bytesInPerSecond);

    f.source.list.entries = wifi(30'000, 2'000);
    // Over 2 s: in (30,000 − 10,000) / 2 = 10,000, out (2,000 − 1,000) / 2 = 500.
    const auto& steady = f.refreshAfter(2.0);
    EXPECT_DOUBLE_EQ(*steady.bytesInPerSecond, 10'000.0);
    EXPECT_DOUBLE_EQ(*steady.bytesOutPerSecond, 500.0);

    // A VPN comes up between two readings with 40 GB already on its counters: its lifetime
    // must not show up as traffic of this one second.
    auto withVpn = wifi(40'000, 3'000);
    withVpn.push_back(link("tun0", kUpRunning, InterfaceKind::vpn, 40'000'000'000, 9'000'000'000));
    withVpn.push_back(makeIPv4Entry("tun0", kUpRunning, "10.8.0.2"));
    f.source.list.entries = withVpn;
    const auto& joined = f.refreshAfter(1.0);
    // Only wifi counts for the rate: 40,000 − 30,000 in and 3,000 − 2,000 out over 1 s. tun0's
    // counters still enter the total: 40,000,000,000 + 40,000.
    EXPECT_DOUBLE_EQ(*joined.bytesInPerSecond, 10'000.0);
    EXPECT_DOUBLE_EQ(*joined.bytesOutPerSecond, 1'000.0);
    EXPECT_EQ(joined.totalBytesIn, 40'000'040'000u);

    // From its second reading on it counts like any other.
    auto both = wifi(40'000, 3'000);
    both.push_back(link("tun0", kUpRunning, InterfaceKind::vpn, 40'000'005'000, 9'000'000'000));
    both.push_back(makeIPv4Entry("tun0", kUpRunning, "10.8.0.2"));
    f.source.list.entries = both;
    // wifi stands still and tun0 moves 5,000 in one second.
    EXPECT_DOUBLE_EQ(*f.refreshAfter(1.0).bytesInPerSecond, 5'000.0);

    // The wifi goes away and its counters leave the totals: no negative rate, no spike.
    f.source.list.entries = {both[2], both[3]};
    const auto& left = f.refreshAfter(1.0);
    EXPECT_DOUBLE_EQ(*left.bytesInPerSecond, 0.0);
    EXPECT_EQ(left.totalBytesIn, 40'000'005'000u);
}

TEST(NetworkMonitor, ResetCounterAndShortIntervals) {
    NetworkFixture f;
    auto eth = [](std::uint64_t in, std::uint64_t out) {
        return std::vector<InterfaceAddress>{link("eth0", kUpRunning, InterfaceKind::ethernet, in, out),
                                             makeIPv4Entry("eth0", kUpRunning, "10.0.0.2")};
    };
    f.source.list.entries = eth(1'000'000, 1'000'000);
    f.refreshAfter(0);
    // Re-created interface: in starts again from zero, out happens to be higher.
    f.source.list.entries = eth(500, 1'000'400);
    const auto& reset = f.refreshAfter(1.0);
    // In fell from 1,000,000 to 500 and adds 0 instead of a negative value. Out rose by 400 in 1
    // s.
    EXPECT_DOUBLE_EQ(*reset.bytesInPerSecond, 0.0);
    EXPECT_DOUBLE_EQ(*reset.bytesOutPerSecond, 400.0);

    // Half a millisecond later: no rates.
    f.source.list.entries = eth(600, 1'000'500);
    // The counters still moved (+100 in), yet this interval yields no rate.
    EXPECT_FALSE(f.refreshAfter(0.0005).bytesInPerSecond);
}

// A counter file that cannot be read (a driver between states, a slow bus) is no counter of 0:
// the rate is not known meanwhile, and the next good read neither counts the lifetime counter
// as one interval nor puts the bytes of the failed reads into one.
TEST(NetworkMonitor, FailedCounterReadKeepsThePreviousCounter) {
    NetworkFixture f;
    // Counters are optional here, and nullopt stands for a counter read that failed.
    auto wifi = [](std::optional<InterfaceAddress::Counters> counters) {
        return std::vector<InterfaceAddress>{makeLinkEntry("wlan0", kUpRunning, InterfaceKind::wifi, {}, counters),
                                             makeIPv4Entry("wlan0", kUpRunning, "192.168.1.5")};
    };
    f.source.list.entries = wifi(InterfaceAddress::Counters{100'000'000'000, 2'000'000});
    f.refreshAfter(0);

    // Failures of k = 1 and k = 2 reads at a true 1000 B/s in, 500 B/s out.
    std::uint64_t in = 100'000'000'000, out = 2'000'000;
    // While reads fail, the rate is unset and the totals keep the last good counter. The good read
    // after them divides by the time since the last good read.
    for (int failures : {1, 2}) {
        for (int k = 0; k < failures; ++k) {
            f.source.list.entries = wifi(std::nullopt);
            const auto& failed = f.refreshAfter(1.0);
            EXPECT_FALSE(failed.bytesInPerSecond) << "not known, not 0 B/s";
            EXPECT_FALSE(failed.bytesOutPerSecond);
            EXPECT_EQ(failed.totalBytesIn, in);
            EXPECT_EQ(failed.interfaces[0].bytesIn, in);
        }
        in += 1'000u * std::uint64_t(failures + 1);
        out += 500u * std::uint64_t(failures + 1);
        f.source.list.entries = wifi(InterfaceAddress::Counters{in, out});
        const auto& good = f.refreshAfter(1.0);
        EXPECT_DOUBLE_EQ(*good.bytesInPerSecond, 1'000.0) << failures;
        EXPECT_DOUBLE_EQ(*good.bytesOutPerSecond, 500.0) << failures;
    }

    // Never read at all: no previous counter to keep, and nothing to compare with until a
    // second read.
    NetworkFixture fresh;
    fresh.source.list.entries = wifi(std::nullopt);
    // No counter was ever read, so the total is 0. The next read is then the first comparable one.
    EXPECT_EQ(fresh.refreshAfter(0).totalBytesIn, 0u);
    fresh.source.list.entries = wifi(InterfaceAddress::Counters{100'000'000'000, 2'000'000});
    EXPECT_FALSE(fresh.refreshAfter(1.0).bytesInPerSecond);
    fresh.source.list.entries = wifi(InterfaceAddress::Counters{100'000'001'000, 2'000'000});
    EXPECT_DOUBLE_EQ(*fresh.refreshAfter(1.0).bytesInPerSecond, 1'000.0);
}

TEST(NetworkMonitor, FailedWalkLogsAndPublishesAnEmptyReading) {
    NetworkFixture f;
    f.source.list.entries = {link("lo", kUpRunning, InterfaceKind::loopback, 100, 100)};
    f.refreshAfter(0);
    // A list with error code EMFILE and no entries stands for a failed interface walk.
    f.source.list = InterfaceAddressList{EMFILE, {}};
    const auto& r = f.refreshAfter(1.0);
    EXPECT_TRUE(r.interfaces.empty());
    EXPECT_EQ(r.totalBytesIn, 0u);
    EXPECT_FALSE(r.bytesInPerSecond) << "not known, not 0 B/s";
    EXPECT_FALSE(r.bytesOutPerSecond);
    // The log message carries the numeric error code, in category "Network" at level error.
    EXPECT_TRUE(f.sink->contains(fmt::format("getifaddrs failed: {}", EMFILE)));
    ASSERT_FALSE(f.sink->records().empty());
    EXPECT_EQ(f.sink->records().back().category, "Network");
    EXPECT_EQ(f.sink->records().back().level, LogLevel::error);
    // The next good walk measures over the time since the last good one.
    f.source.list = InterfaceAddressList{0, {link("lo", kUpRunning, InterfaceKind::loopback, 300, 100)}};
    const auto& good = f.refreshAfter(1.0);
    ASSERT_TRUE(good.bytesInPerSecond);
    EXPECT_DOUBLE_EQ(*good.bytesInPerSecond, 100.0);
}

TEST(LinuxNetworkInterfaces, KindsFromSysfs) {
    struct Case {
        const char* root;
        const char* name;
        InterfaceKind kind;
    };
    // Kinds come from each sysroot fixture's sysfs data. A name holding path components, like
    // "../../../etc", is classified other.
    const Case cases[] = {
        {"sysroot-laptop-charge", "lo", InterfaceKind::loopback},
        {"sysroot-laptop-charge", "wlp2s0", InterfaceKind::wifi},  // phy80211
        {"sysroot-laptop-charge", "enp0s31f6", InterfaceKind::ethernet},
        {"sysroot-laptop-charge", "docker0", InterfaceKind::other},  // bridge, no hardware
        {"sysroot-laptop-charge", "wwan0", InterfaceKind::cellular},
        {"sysroot-laptop-energy", "wlan0", InterfaceKind::wifi},  // wireless
        {"sysroot-laptop-energy", "tun0", InterfaceKind::vpn},
        {"sysroot-laptop-energy", "tap0", InterfaceKind::vpn},  // Ethernet-type, but a tap
        {"sysroot-laptop-energy", "wg0", InterfaceKind::vpn},
        {"sysroot-laptop-energy", "gre1", InterfaceKind::vpn},
        {"sysroot-laptop-energy", "ipip0", InterfaceKind::vpn},
        {"sysroot-laptop-energy", "ppp0", InterfaceKind::vpn},
        {"sysroot-laptop-energy", "veth1a2b", InterfaceKind::other},
        {"sysroot-laptop-energy", "gone0", InterfaceKind::other},
        {"sysroot-laptop-energy", "../../../etc", InterfaceKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.name);
        EXPECT_EQ(LinuxNetworkInterfaces::classify(std::filesystem::path(VTL_FIXTURES) / c.root, c.name), c.kind);
    }
}

TEST(LinuxNetworkInterfaces, SystemListWithSysfsCountersAndKinds) {
    // A list as getifaddrs builds it: the link entries first, then the addresses.
    sockaddr_ll wifiLink{};
    wifiLink.sll_family = AF_PACKET;
    wifiLink.sll_ifindex = 3;
    wifiLink.sll_halen = 6;
    const std::uint8_t mac[6] = {0x60, 0x45, 0xbd, 0x0e, 0x11, 0x2c};
    std::memcpy(wifiLink.sll_addr, mac, 6);
    sockaddr_ll modemLink{};
    modemLink.sll_family = AF_PACKET;
    modemLink.sll_ifindex = 6;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0xC0A8B20Bu);  // 192.168.178.11

    // Writable arrays, because ifa_name is a non-const char pointer.
    char wifiName[] = "wlp2s0", modemName[] = "wwan0", bareName[] = "nothing0";
    // No ifa_addr at all; this entry is expected to convert to family none.
    ifaddrs bare{};
    bare.ifa_name = bareName;
    ifaddrs addr{};
    addr.ifa_name = wifiName;
    addr.ifa_flags = kUpRunning;
    addr.ifa_addr = reinterpret_cast<sockaddr*>(&v4);
    addr.ifa_next = &bare;
    ifaddrs modem{};
    modem.ifa_name = modemName;
    modem.ifa_flags = kUpRunning;
    modem.ifa_addr = reinterpret_cast<sockaddr*>(&modemLink);
    modem.ifa_next = &addr;
    ifaddrs wifi{};
    wifi.ifa_name = wifiName;
    wifi.ifa_flags = kUpRunning;
    wifi.ifa_addr = reinterpret_cast<sockaddr*>(&wifiLink);
    // The chain runs wifi, modem, addr, bare, and the converted entries keep that order.
    wifi.ifa_next = &modem;

    // Counters and kinds are looked up under this fixture root by interface name.
    LinuxNetworkInterfaces source(std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-charge");
    auto entries = source.convert(&wifi);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].family, InterfaceAddress::Family::link);
    EXPECT_EQ(entries[0].kind, InterfaceKind::wifi);
    EXPECT_EQ(entries[0].hardwareAddress, std::vector<std::uint8_t>(mac, mac + 6));
    // 64-bit counters beyond what 32 bits hold.
    ASSERT_TRUE(entries[0].counters);
    EXPECT_EQ(entries[0].counters->bytesIn, 18446744000000000000ull);
    EXPECT_EQ(entries[0].counters->bytesOut, 987654321u);
    EXPECT_EQ(entries[1].kind, InterfaceKind::cellular);
    EXPECT_FALSE(entries[1].counters);  // no statistics folder
    EXPECT_EQ(entries[2].family, InterfaceAddress::Family::ipv4);
    EXPECT_EQ(entries[3].family, InterfaceAddress::Family::none);

    TestRuntime vr;
    struct Fixed final : NetworkInterfaces {
        std::vector<InterfaceAddress> e;
        // Returns error code 0 with the converted entries, so the monitor sees the system list
        // unchanged.
        InterfaceAddressList read() override { return {0, e}; }
    } fixed;
    fixed.e = entries;
    NetworkMonitor monitor(vr.rt, fixed);
    vr.finish(monitor.refresh());
    const auto& r = *monitor.latest.value();
    // Only wlp2s0 and wwan0 have link entries. nothing0, with no address, is not listed.
    ASSERT_EQ(r.interfaces.size(), 2u);
    EXPECT_EQ(r.interfaces[0].bsdName, "wlp2s0");
    EXPECT_EQ(r.interfaces[0].kind, K::wifi);
    EXPECT_EQ(r.interfaces[0].macAddress, "60:45:bd:0e:11:2c");
    EXPECT_EQ(r.interfaces[0].ipv4, "192.168.178.11");
    EXPECT_TRUE(r.interfaces[0].isActive);
    // wlp2s0 is running and has an IPv4 address. wwan0 has no address and cannot be primary.
    EXPECT_EQ(r.primary->bsdName, "wlp2s0");
}

TEST(SimulatedNetworkInterfaces, MacNamesAndGrowingCounters) {
    TestRuntime vr;
    sim::SimulatedNetworkInterfaces source(vr.clock);
    NetworkMonitor monitor(vr.rt, source);
    vr.finish(monitor.refresh());
    // A second refresh 2 s later, so the simulated counters have grown and rates exist.
    vr.clock.advance(seconds(2));
    vr.finish(monitor.refresh());
    const auto& r = *monitor.latest.value();
    EXPECT_EQ(r.primary->bsdName, "en0");
    EXPECT_EQ(r.primary->kind, K::wifi);
    EXPECT_EQ(r.primary->ipv6, "2001:db8:85a3::8a2e:370:7334");
    EXPECT_GT(*r.bytesInPerSecond, 1'000'000.0);
    const NetworkInterfaceSnapshot* utun = nullptr;
    for (const auto& i : r.interfaces)
        if (i.bsdName == "utun3") utun = &i;
    ASSERT_TRUE(utun);
    EXPECT_EQ(utun->kind, K::vpn);
    // The simulated VPN has no hardware address, so its MAC text is unset.
    EXPECT_FALSE(utun->macAddress);
}

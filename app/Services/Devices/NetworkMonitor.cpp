/*
 * Turns the interface address list into one snapshot per named link entry, in name order, with the
 * first IPv4 address, a preferred IPv6 address, MAC, flags, kind and byte counters. `read` adds
 * the totals of active interfaces, per-second rates measured from each interface's last good
 * count, and a primary interface. `previousCounters_` and `lastReadingAt_` carry counts between
 * reads, and only `read` changes them; the sampler keeps reads one at a time. A failed or empty
 * walk returns no interfaces and leaves the stored counts for the next good read.
 */
#include "Services/Devices/NetworkMonitor.h"

#include <net/if.h>
#include <netdb.h>

#include <fmt/format.h>

#include <algorithm>

#include "platform/Platform.h"
#include "platform/Runtime.h"

namespace vtl {

namespace {

constexpr std::uint32_t kFlagUp = IFF_UP;            // 0x1
constexpr std::uint32_t kFlagRunning = IFF_RUNNING;  // 0x40
constexpr std::size_t kHostBufferSize = 1025;

// The switch covers every kind; the final return is reached only for a value outside the
// enumerators.
NetworkInterfaceSnapshot::Kind snapshotKind(InterfaceKind k) {
    switch (k) {
        case InterfaceKind::loopback: return NetworkInterfaceSnapshot::Kind::loopback;
        case InterfaceKind::wifi: return NetworkInterfaceSnapshot::Kind::wifi;
        case InterfaceKind::ethernet: return NetworkInterfaceSnapshot::Kind::ethernet;
        case InterfaceKind::cellular: return NetworkInterfaceSnapshot::Kind::cellular;
        case InterfaceKind::vpn: return NetworkInterfaceSnapshot::Kind::vpn;
        case InterfaceKind::other: return NetworkInterfaceSnapshot::Kind::other;
    }
    return NetworkInterfaceSnapshot::Kind::other;
}

// NI_NUMERICHOST keeps this to formatting with no name lookup; the caller's length picks the IPv4
// or IPv6 address size, and any error gives nothing.
std::optional<std::string> numericHost(const sockaddr_storage& address, socklen_t length) {
    char host[kHostBufferSize];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(host);
}

}  // namespace

NetworkMonitor::NetworkMonitor(Runtime& rt, Platform& platform) : NetworkMonitor(rt, *platform.network) {}

NetworkMonitor::NetworkMonitor(Runtime& rt, NetworkInterfaces& source)
    : source_(source),
      clock_(rt.clock),
      log_(rt.log.category("Network")),
      readFault_(log_, rt.clock, "getifaddrs"),
      sampler_(rt.workers, rt.main, rt.clock) {}

std::optional<std::string> NetworkMonitor::extractMAC(const std::vector<std::uint8_t>& bytes) {
    // Anything other than six bytes, or all six zero, gives no MAC; e.g. 0a 1b 2c 3d 4e 5f becomes
    // "0a:1b:2c:3d:4e:5f".
    if (bytes.size() != 6) return std::nullopt;
    bool allZero = true;
    for (auto b : bytes) allZero = allZero && b == 0;
    if (allZero) return std::nullopt;
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                       bytes[5]);
}

std::optional<std::string> NetworkMonitor::formatIPv6(const sockaddr_storage& address) {
    auto text = numericHost(address, sizeof(sockaddr_in6));
    if (!text) return std::nullopt;
    // Drops the zone suffix, so "fe80::1%en0" becomes "fe80::1".
    if (auto pct = text->find('%'); pct != std::string::npos) text->resize(pct);
    return text;
}

std::vector<NetworkInterfaceSnapshot> NetworkMonitor::readInterfaces(WallTime, std::vector<std::string>* uncounted,
                                                                     bool* walkFailed) {
    InterfaceAddressList list = source_.read();
    // An empty list counts as a failed walk even when the error is 0.
    if (walkFailed) *walkFailed = list.error != 0 || list.entries.empty();
    if (list.error != 0 || list.entries.empty()) {
        readFault_.failed("getifaddrs failed: {}", list.error);
        return {};
    }
    readFault_.succeeded();

    std::map<std::string, std::string, std::less<>> ipv4;
    std::map<std::string, std::string, std::less<>> ipv6;
    std::map<std::string, LinkInfo, std::less<>> links;

    for (const auto& e : list.entries) {
        switch (e.family) {
            case InterfaceAddress::Family::none: continue;
            case InterfaceAddress::Family::ipv4: {
                // The first IPv4 address of each interface is kept.
                if (ipv4.contains(e.name)) break;
                if (auto text = numericHost(e.address, sizeof(sockaddr_in))) ipv4[e.name] = *text;
                break;
            }
            case InterfaceAddress::Family::ipv6: {
                auto text = formatIPv6(e.address);
                if (!text) break;
                // A later address replaces an earlier one unless it is link-local; e.g.
                // 2001:db8::5 then fe80::1 keeps 2001:db8::5, and the reverse order also ends with
                // 2001:db8::5.
                if (text->starts_with("fe80") && ipv6.contains(e.name)) break;
                ipv6[e.name] = *text;
                break;
            }
            case InterfaceAddress::Family::link: {
                // Starts from what earlier link entries of the same name gave, so counters found
                // once stay counted.
                LinkInfo info = links[e.name];
                if (e.counters) {
                    info.bytesIn = e.counters->bytesIn;
                    info.bytesOut = e.counters->bytesOut;
                    info.counted = true;
                }
                if (auto mac = extractMAC(e.hardwareAddress)) info.mac = std::move(mac);
                // The flags and kind of the last link entry with this name win.
                info.flags = e.flags;
                info.kind = e.kind;
                links[e.name] = std::move(info);
                break;
            }
            case InterfaceAddress::Family::other: break;
        }
    }

    std::vector<NetworkInterfaceSnapshot> out;
    out.reserve(links.size());
    // Only names with a link entry appear; an address with no link entry is dropped.
    for (const auto& [name, info] : links) {  // ascending by name
        NetworkInterfaceSnapshot s;
        s.bsdName = name;
        s.kind = snapshotKind(info.kind);
        auto v4 = ipv4.find(name);
        auto v6 = ipv6.find(name);
        if (v4 != ipv4.end()) s.ipv4 = v4->second;
        if (v6 != ipv6.end()) s.ipv6 = v6->second;
        bool up = (info.flags & kFlagUp) != 0;
        bool running = (info.flags & kFlagRunning) != 0;
        // Loopback needs only to be up; any other interface also needs to be running and to have
        // an address.
        s.isActive = s.kind == NetworkInterfaceSnapshot::Kind::loopback ? up : up && running && (s.ipv4 || s.ipv6);
        s.macAddress = info.mac;
        s.bytesIn = info.bytesIn;
        s.bytesOut = info.bytesOut;
        // Reported so that `read` can keep the previous count for this interface instead of a
        // missing one.
        if (!info.counted && uncounted) uncounted->push_back(name);
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<NetworkInterfaceSnapshot> NetworkMonitor::pickPrimary(
    const std::vector<NetworkInterfaceSnapshot>& interfaces) {
    using K = NetworkInterfaceSnapshot::Kind;
    // Kinds are tried in this order, and within a kind the first by name wins.
    for (K wanted : {K::wifi, K::ethernet, K::cellular, K::vpn}) {
        for (const auto& i : interfaces)
            if (i.isActive && i.kind == wanted) return i;
    }
    // Otherwise the first active interface of any other non-loopback kind.
    for (const auto& i : interfaces)
        if (i.isActive && i.kind != K::loopback) return i;
    return std::nullopt;
}

Task<void> NetworkMonitor::refresh() {
    auto reading = co_await sampler_.read([this] { return read(); });
    if (reading) {
        latest.send(std::move(*reading));
    } else if (sampler_.isStale.value() && latest.value()) {
        // Still out and overdue: the last reading is old, and so unknown.
        latest.set(std::nullopt);
    }
}

NetworkReading NetworkMonitor::read() {
    WallTime now = clock_.wallNow();
    TimePoint mono = clock_.continuousNow();
    std::vector<std::string> uncounted;
    bool walkFailed = false;
    auto interfaces = readInterfaces(now, &uncounted, &walkFailed);
    auto isUncounted = [&uncounted](const std::string& name) {
        return std::find(uncounted.begin(), uncounted.end(), name) != uncounted.end();
    };
    // A counter that could not be read this time is not zero: the interface keeps its previous
    // counter, so that the next good read does not count its whole lifetime as one interval.
    for (auto& i : interfaces) {
        // Only an interface with a stored count gets it back; one never counted keeps the
        // snapshot's own value.
        if (!isUncounted(i.bsdName)) continue;
        if (auto prev = previousCounters_.find(i.bsdName); prev != previousCounters_.end()) {
            i.bytesIn = prev->second.counters.bytesIn;
            i.bytesOut = prev->second.counters.bytesOut;
        }
    }

    // These are sums of the counters as they stand, not per-interval amounts, and inactive
    // interfaces are left out.
    std::uint64_t totalIn = 0, totalOut = 0;
    for (const auto& i : interfaces) {
        if (!i.isActive) continue;
        totalIn += i.bytesIn;
        totalOut += i.bytesOut;
    }

    // Not known (rather than 0) after a failed walk, while an active interface's counters
    // cannot be read, or when no active interface has an earlier count to compare with.
    std::optional<double> rateIn, rateOut;
    // Needs an earlier stored reading more than 1 ms ago and a good walk now.
    const bool measurable = lastReadingAt_ && toSeconds(mono - *lastReadingAt_) > 0.001 && !walkFailed;
    if (measurable) {
        // Only interfaces active now that were counted before contribute, each with its own
        // difference over its own time; a counter that went backwards (reset, re-created
        // interface) adds nothing for this reading.
        double inPerSecond = 0, outPerSecond = 0;
        bool known = true, compared = false, anyActive = false;
        for (const auto& i : interfaces) {
            if (!i.isActive) continue;
            anyActive = true;
            auto prev = previousCounters_.find(i.bsdName);
            if (isUncounted(i.bsdName)) {
                // One active interface that was counted before but cannot be read now makes both
                // rates unknown; one never counted is ignored.
                if (prev != previousCounters_.end()) known = false;
                continue;
            }
            if (prev == previousCounters_.end()) continue;
            // Each interface is measured over its own time since its stored count, which may be
            // older than the last read.
            const double dt = toSeconds(mono - prev->second.at);
            if (dt <= 0) continue;
            compared = true;
            const auto& before = prev->second.counters;
            // Example: 10,000 bytes before and 30,000 now over 2 s adds 10,000 bytes per second.
            if (i.bytesIn >= before.bytesIn) inPerSecond += double(i.bytesIn - before.bytesIn) / dt;
            if (i.bytesOut >= before.bytesOut) outPerSecond += double(i.bytesOut - before.bytesOut) / dt;
        }
        // With no active interface the rates are a known 0; with active ones at least one
        // comparison is needed.
        if (known && (compared || !anyActive)) {
            rateIn = inPerSecond;
            rateOut = outPerSecond;
        }
    }

    // The stored counts are replaced only after a good walk, and not by a read within 1 ms of the
    // last, so that read does not move the baseline; interfaces gone this time drop out.
    if (!walkFailed && (measurable || !lastReadingAt_)) {
        std::map<std::string, Counted, std::less<>> counters;
        for (const auto& i : interfaces) {
            if (!isUncounted(i.bsdName)) {
                counters[i.bsdName] = {{i.bytesIn, i.bytesOut}, mono};
            } else if (auto prev = previousCounters_.find(i.bsdName); prev != previousCounters_.end()) {
                // Keeps the old count's own time, so the next rate uses the real interval.
                counters.insert(*prev);  // the last good count, with its own time
            }
        }
        previousCounters_ = std::move(counters);
        lastReadingAt_ = mono;
    }

    NetworkReading r;
    // Picked before the interfaces are moved into the reading; the result is a copy.
    r.primary = pickPrimary(interfaces);
    r.interfaces = std::move(interfaces);
    r.bytesInPerSecond = rateIn;
    r.bytesOutPerSecond = rateOut;
    r.totalBytesIn = totalIn;
    r.totalBytesOut = totalOut;
    r.timestamp = now;
    return r;
}

}  // namespace vtl

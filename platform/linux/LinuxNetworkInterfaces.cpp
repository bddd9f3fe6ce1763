/*
 * Builds the interface list from getifaddrs and adds, for each link-layer entry, the sysfs byte
 * counters and an interface kind. read hands the system list to convert, which copies every entry
 * and, for AF_PACKET entries only, calls readCounters and kindOf. kindOf answers from the kinds_
 * cache while the name keeps its ifindex, and otherwise calls classify, which tests files under
 * class/net in a fixed order. At the end of each conversion, cache entries whose name had no link
 * entry in that list are dropped.
 */
#include "platform/linux/LinuxNetworkInterfaces.h"

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// Device types of include/uapi/linux/if_arp.h.
constexpr std::int64_t kArpEther = 1;
constexpr std::int64_t kArpPPP = 512;
constexpr std::int64_t kArpRawIP = 519;
constexpr std::int64_t kArpTunnel = 768;
constexpr std::int64_t kArpTunnel6 = 769;
constexpr std::int64_t kArpSit = 776;
constexpr std::int64_t kArpIPGRE = 778;
constexpr std::int64_t kArpLoopback = 772;
constexpr std::int64_t kArpIP6GRE = 823;
constexpr std::int64_t kArpNone = 65534;

// Any stat failure counts as absent, including a denied permission, so classify falls through to
// its next test.
bool pathExists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Returns the trimmed value of the first line whose key matches exactly: the character after the
// key must be '=', so "DEVTYPE" never matches "DEVTYPEX=…". Returns an empty string when the key
// is absent or the text is empty.
std::string ueventValue(const std::string& uevent, std::string_view key) {
    std::string_view rest = uevent;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(sysfs::trim(line.substr(key.size() + 1)));
    }
    return {};
}

}  // namespace

InterfaceKind LinuxNetworkInterfaces::classify(const std::filesystem::path& root, const std::string& name) {
    // A name with a slash, ".." or "." would point outside its own folder once joined to
    // class/net, so it is reported as other without touching the disk.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return InterfaceKind::other;
    auto dir = sysfs::under(root, "/sys/class/net") / name;
    auto type = sysfs::readInt(dir / "type");
    if (type && *type == kArpLoopback) return InterfaceKind::loopback;
    if (pathExists(dir / "phy80211") || pathExists(dir / "wireless")) return InterfaceKind::wifi;
    // An unreadable uevent leaves devtype empty, so the Ethernet test then rests on the device
    // link alone.
    std::string uevent = sysfs::readFile(dir / "uevent", 16 * 1024).value_or(std::string());
    std::string devtype = ueventValue(uevent, "DEVTYPE");
    if (devtype == "wwan") return InterfaceKind::cellular;
    // These checks come before the type switch because a tap device reports the Ethernet type and
    // would otherwise reach the Ethernet branch.
    if (pathExists(dir / "tun_flags") || devtype == "wireguard") return InterfaceKind::vpn;
    // When the type file cannot be read, none of the cases below apply and the result is other.
    if (type) {
        switch (*type) {
            case kArpNone:
            case kArpTunnel:
            case kArpTunnel6:
            case kArpSit:
            case kArpIPGRE:
            case kArpIP6GRE:
            case kArpPPP: return InterfaceKind::vpn;
            case kArpRawIP: return InterfaceKind::other;
            case kArpEther:
                // A DEVTYPE (a bridge, for example) or a missing device link makes an
                // Ethernet-type interface other.
                if (devtype.empty() && pathExists(dir / "device")) return InterfaceKind::ethernet;
                return InterfaceKind::other;
            default: break;
        }
    }
    return InterfaceKind::other;
}

std::optional<InterfaceAddress::Counters> LinuxNetworkInterfaces::readCounters(const std::filesystem::path& root,
                                                                               const std::string& name) {
    // Uses the same name guard as classify, so that no path outside the interface's statistics
    // folder is read.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    auto stats = sysfs::under(root, "/sys/class/net") / name / "statistics";
    auto in = sysfs::readUInt(stats / "rx_bytes");
    auto out = sysfs::readUInt(stats / "tx_bytes");
    // Both counters are required: if only one of them can be read, the result is nothing rather
    // than half a pair.
    if (!in || !out) return std::nullopt;
    return InterfaceAddress::Counters{*in, *out};
}

// A cached kind is reused only when the index still matches. For example, wg0 cached as vpn at
// index 7 and re-created at index 9 is classified again, and its entry is overwritten.
InterfaceKind LinuxNetworkInterfaces::kindOf(const std::string& name, int ifindex) {
    auto it = kinds_.find(name);
    if (it != kinds_.end() && it->second.ifindex == ifindex) return it->second.kind;
    InterfaceKind kind = classify(root_, name);
    kinds_[name] = KnownKind{ifindex, kind};
    return kind;
}

std::vector<InterfaceAddress> LinuxNetworkInterfaces::convert(const ifaddrs* list) {
    std::vector<InterfaceAddress> out;
    std::set<std::string, std::less<>> seen;
    // Every system entry yields one output entry, including one without an address, which keeps
    // the defaults of InterfaceAddress.
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        InterfaceAddress e;
        e.name = a->ifa_name ? a->ifa_name : "";
        e.flags = a->ifa_flags;
        if (a->ifa_addr) {
            switch (a->ifa_addr->sa_family) {
                case AF_INET:
                    e.family = InterfaceAddress::Family::ipv4;
                    std::memcpy(&e.address, a->ifa_addr, sizeof(sockaddr_in));
                    break;
                case AF_INET6:
                    e.family = InterfaceAddress::Family::ipv6;
                    std::memcpy(&e.address, a->ifa_addr, sizeof(sockaddr_in6));
                    break;
                case AF_PACKET: {
                    e.family = InterfaceAddress::Family::link;
                    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                    // The hardware address length is clamped to the size of sll_addr, so a larger
                    // sll_halen cannot read past the array.
                    std::size_t n = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
                    e.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + n);
                    e.counters = readCounters(root_, e.name);
                    // The loopback flag settles the kind without reading sysfs and without caching
                    // it; the name still goes into seen.
                    e.kind = (e.flags & IFF_LOOPBACK) ? InterfaceKind::loopback : kindOf(e.name, ll->sll_ifindex);
                    seen.insert(e.name);
                    break;
                }
                default: e.family = InterfaceAddress::Family::other; break;
            }
        }
        out.push_back(std::move(e));
    }
    // Forget interfaces that are gone, so that the table does not grow with every VPN session.
    std::erase_if(kinds_, [&](const auto& kv) { return !seen.contains(kv.first); });
    return out;
}

InterfaceAddressList LinuxNetworkInterfaces::read() {
    InterfaceAddressList result;
    ifaddrs* list = nullptr;
    // On failure the result has no entries and carries errno.
    if (::getifaddrs(&list) != 0) {
        result.error = errno;
        return result;
    }
    // The list must stay allocated while convert reads it; it is freed right after.
    result.entries = convert(list);
    ::freeifaddrs(list);
    return result;
}

}  // namespace vtl

#pragma once
#include <ifaddrs.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/NetworkInterfaces.h"

namespace vtl {

// getifaddrs for the list; sysfs (class/net under the root) for the 64-bit byte counters and
// the interface kind. The kind is worked out once per interface and kept while the interface
// keeps its index (a re-created interface is looked at again).
class LinuxNetworkInterfaces final : public NetworkInterfaces {
  public:
    explicit LinuxNetworkInterfaces(std::filesystem::path root = "/") : root_(std::move(root)) {}

    InterfaceAddressList read() override;
    // The conversion of a system list (tests hand in a list built by hand).
    std::vector<InterfaceAddress> convert(const ifaddrs* list);

    // Loopback by device type; wifi by phy80211/wireless; cellular by DEVTYPE=wwan; vpn for
    // tun/tap devices, devices without a link layer (ARPHRD_NONE, wireguard), IP tunnels and
    // PPP; ethernet for Ethernet-type devices backed by hardware. Virtual Ethernet devices
    // (bridges, veth, ifb, dummy) are `other`, so that a container bridge is never preferred
    // over the real uplink.
    static InterfaceKind classify(const std::filesystem::path& root, const std::string& name);
    // statistics/rx_bytes and tx_bytes; nothing when either cannot be read.
    static std::optional<InterfaceAddress::Counters> readCounters(const std::filesystem::path& root,
                                                                  const std::string& name);

  private:
    struct KnownKind {
        int ifindex = 0;
        InterfaceKind kind = InterfaceKind::other;
    };
    InterfaceKind kindOf(const std::string& name, int ifindex);

    std::filesystem::path root_;
    std::map<std::string, KnownKind, std::less<>> kinds_;
};

}  // namespace vtl

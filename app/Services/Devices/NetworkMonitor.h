#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Models/NetworkReading.h"
#include "platform/Log.h"
#include "platform/NetworkInterfaces.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
struct Runtime;

// Interfaces with their kind, activity, addresses and byte counters from one walk of the
// interface-address list, the totals over the active interfaces, the receive and send rates
// since the previous reading and the primary interface. Main thread only; the list is walked
// on a worker.
class NetworkMonitor {
  public:
    NetworkMonitor(Runtime& rt, Platform& platform);
    NetworkMonitor(Runtime& rt, NetworkInterfaces& source);

    Published<std::optional<NetworkReading>> latest;
    // The last reading is old: a read has been out for staleAfter or longer. It is then no
    // reading (`latest` is nothing) until a read comes back.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Never fails towards the caller; a failed walk publishes a reading without interfaces
    // and without rates.
    // Reads on a worker and publishes on the main thread; ends at once while a read is out.
    Task<void> refresh();

    // Call only while no read is out. An interface whose byte counters could not be read
    // has 0 in them and its name in `uncounted` (when given); `walkFailed` (when given) tells
    // a list that could not be read from an empty one.
    std::vector<NetworkInterfaceSnapshot> readInterfaces(WallTime at, std::vector<std::string>* uncounted = nullptr,
                                                         bool* walkFailed = nullptr);
    static std::optional<NetworkInterfaceSnapshot> pickPrimary(const std::vector<NetworkInterfaceSnapshot>& interfaces);
    // Six bytes, not all zero, as lower-case "aa:bb:cc:dd:ee:ff"; anything else gives nothing.
    static std::optional<std::string> extractMAC(const std::vector<std::uint8_t>& hardwareAddress);
    // Numeric text without the scope suffix ("%eth0"); nothing when it cannot be formatted.
    static std::optional<std::string> formatIPv6(const sockaddr_storage& address);

  private:
    struct LinkInfo {
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        bool counted = false;
        std::optional<std::string> mac;
        std::uint32_t flags = 0;
        InterfaceKind kind = InterfaceKind::other;
    };

    NetworkReading read();

    NetworkInterfaces& source_;
    const Clock& clock_;
    Logger log_;
    RepeatedFaultLog readFault_;
    // A counter as last read, and when.
    struct Counted {
        InterfaceAddress::Counters counters;
        TimePoint at;
    };

    std::optional<TimePoint> lastReadingAt_;
    // Counters of every interface at its last good read. Rates come from per-interface
    // differences, each over the time since that interface's own last good read: a
    // difference of totals would count the whole lifetime counter of an interface that
    // becomes active between two readings, and one interval would carry the bytes of the
    // reads that failed before it.
    std::map<std::string, Counted, std::less<>> previousCounters_;
    SourceSampler sampler_;
};

}  // namespace vtl

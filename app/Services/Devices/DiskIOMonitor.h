#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Models/DiskIOReading.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/RepeatedFaultLog.h"
#include "platform/async/Clock.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
struct Runtime;

// Per-device byte and operation counters of every block-storage driver, and the machine's
// read and write throughput and operation rates since the previous refresh. Main thread only;
// the counters are read on a worker.
class DiskIOMonitor {
  public:
    DiskIOMonitor(Runtime& rt, Platform& platform);
    DiskIOMonitor(Runtime& rt, const IORegistry& registry);

    // Unknown (nothing) also while the reading is old.
    Published<std::optional<DiskIOReading>> latest;
    // The last reading is old: a read has been out for staleAfter or longer. It is then no
    // reading until a read comes back.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Reads on a worker and publishes on the main thread; ends at once while a read is out.
    Task<void> refresh();

    // The same read, for a caller that runs it in one worker job with other reads:
    // beginRead() on the main thread (false, as a refresh that ends at once, while a read is
    // out), read() in the job, finishRead() back on the main thread with what it gave.
    // A read that fails gives a reading without volumes whose rates are unknown (not zero),
    // logged once, then counted, then its recovery; the next good read measures from the
    // last good one.
    bool beginRead();
    DiskIOReading read();
    void finishRead(std::optional<DiskIOReading> reading);

    // What follows belongs to the reads: call it only while no read is out.
    std::vector<DiskIOSnapshot> collectVolumes();
    // Nothing for a driver without a "Statistics" dictionary.
    std::optional<DiskIOSnapshot> readSnapshot(const RegistryEntry& entry);
    static std::optional<std::string> bsdNameFromChildren(const RegistryEntry& entry);
    // The entry itself, then up to five ancestors.
    static std::optional<std::string> productName(const RegistryEntry& entry);

  private:
    void forgetIfStale();

    // bytesRead, bytesWritten, readOps, writeOps
    using Totals = std::array<std::uint64_t, 4>;
    struct CachedName {
        std::string name;
        std::optional<std::string> bsdDevice;
    };

    const IORegistry& registry_;
    const Clock& clock_;
    Logger log_;
    RepeatedFaultLog readFault_;
    std::map<std::string, Totals, std::less<>> previousTotals_;
    std::optional<TimePoint> previousSampleAt_;
    // Per registry entry (its path names it for its life); never pruned.
    std::map<std::string, CachedName, std::less<>> nameCache_;
    SourceSampler sampler_;
};

}  // namespace vtl

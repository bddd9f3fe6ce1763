/*
 * Reads the byte and operation counters of every block-storage driver in the registry and turns
 * the change since the previous good read into machine-wide throughput and operation rates.
 * Display names are worked out once per registry entry and cached by its path. A read runs either
 * through `refresh`, or through `beginRead`, `read` and `finishRead` for a caller that batches
 * jobs; both go through the sampler. `read` updates `previousTotals_` and `previousSampleAt_`,
 * which is why only one read may be out at a time. A failed read logs through `readFault_` and
 * leaves that state as it was.
 */
#include "Services/Devices/DiskIOMonitor.h"

#include "platform/Platform.h"
#include "platform/Runtime.h"

namespace vtl {

namespace {

constexpr int kMaxAncestorWalk = 6;

// A missing, non-integer, zero or negative value counts as 0.
std::uint64_t counter(const RegistryDict& stats, std::string_view key) {
    const RegistryValue* v = lookup(stats, key);
    if (!v) return 0;
    auto i = v->integer();
    return i && *i > 0 ? std::uint64_t(*i) : 0;
}

// Only spaces and tabs are trimmed; newlines stay.
std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

DiskIOMonitor::DiskIOMonitor(Runtime& rt, Platform& platform) : DiskIOMonitor(rt, *platform.registry) {}

DiskIOMonitor::DiskIOMonitor(Runtime& rt, const IORegistry& registry)
    : registry_(registry),
      clock_(rt.clock),
      log_(rt.log.category("DiskIO")),
      readFault_(log_, rt.clock, "Disk counters"),
      sampler_(rt.workers, rt.main, rt.clock) {}

std::optional<std::string> DiskIOMonitor::bsdNameFromChildren(const RegistryEntry& entry) {
    // The first child in order that has a text "BSD Name" wins.
    for (const auto& child : entry.children) {
        const RegistryValue* v = child.property("BSD Name");
        if (v && v->text()) return *v->text();
    }
    return std::nullopt;
}

std::optional<std::string> DiskIOMonitor::productName(const RegistryEntry& entry) {
    const RegistryEntry* e = &entry;
    // Stops at a null parent or after six entries, the entry and five ancestors.
    for (int visited = 0; e && visited < kMaxAncestorWalk; ++visited) {
        if (const RegistryValue* dc = e->property("Device Characteristics"); dc && dc->dict()) {
            if (const RegistryValue* p = lookup(*dc->dict(), "Product Name"); p && p->text()) {
                auto trimmed = trimSpacesAndTabs(*p->text());
                // A name that is blank after trimming is skipped, and the search moves on to the
                // parent.
                if (!trimmed.empty()) return std::string(trimmed);
            }
        }
        e = e->parent.get();
    }
    return std::nullopt;
}

std::optional<DiskIOSnapshot> DiskIOMonitor::readSnapshot(const RegistryEntry& entry) {
    const RegistryValue* statsValue = entry.property("Statistics");
    if (!statsValue || !statsValue->dict()) return std::nullopt;
    const RegistryDict& stats = *statsValue->dict();

    // The child and ancestor walks run only on the first read of each path; the counters below are
    // read fresh every time.
    auto cached = nameCache_.find(entry.path);
    if (cached == nameCache_.end()) {
        auto bsd = bsdNameFromChildren(entry);
        auto product = productName(entry);
        std::string name;
        // Precedence is product name, BSD name, the entry's "Name", then a dash; the BSD name is
        // kept as the device even when a product name wins.
        if (product) {
            name = *product;
        } else if (bsd) {
            name = *bsd;
        } else if (const RegistryValue* n = entry.property("Name"); n && n->text()) {
            name = *n->text();
        } else {
            name = "—";
        }
        cached = nameCache_.emplace(entry.path, CachedName{std::move(name), std::move(bsd)}).first;
    }

    DiskIOSnapshot s;
    s.name = cached->second.name;
    s.bsdDevice = cached->second.bsdDevice;
    s.bytesRead = counter(stats, "Bytes (Read)");
    s.bytesWritten = counter(stats, "Bytes (Write)");
    s.readOps = counter(stats, "Operations (Read)");
    s.writeOps = counter(stats, "Operations (Write)");
    return s;
}

std::vector<DiskIOSnapshot> DiskIOMonitor::collectVolumes() {
    std::vector<DiskIOSnapshot> out;
    for (const auto& entry : registry_.matching("IOBlockStorageDriver")) {
        // Drivers without a statistics dictionary are left out instead of reported as zeros.
        if (auto s = readSnapshot(entry)) out.push_back(std::move(*s));
    }
    return out;
}

Task<void> DiskIOMonitor::refresh() {
    auto reading = co_await sampler_.read([this] { return read(); });
    if (reading) {
        latest.send(std::move(*reading));
    } else {
        forgetIfStale();
    }
}

bool DiskIOMonitor::beginRead() {
    // When a read is already out this acts like a refresh that ends at once, clearing an overdue
    // reading.
    if (sampler_.tryBegin()) return true;
    forgetIfStale();
    return false;
}

void DiskIOMonitor::forgetIfStale() {
    if (sampler_.isStale.value() && latest.value()) latest.set(std::nullopt);
}

void DiskIOMonitor::finishRead(std::optional<DiskIOReading> reading) {
    // Ends the read before publishing; with nothing given, `latest` is left as it was.
    sampler_.finish();
    if (reading) latest.send(std::move(*reading));
}

DiskIOReading DiskIOMonitor::read() {
    WallTime now = clock_.wallNow();
    TimePoint mono = clock_.continuousNow();
    std::vector<DiskIOSnapshot> volumes;
    try {
        volumes = collectVolumes();
        readFault_.succeeded();
    } catch (const std::exception& e) {
        readFault_.failed("Could not read the disk counters: {}", e.what());
        DiskIOReading unknown;
        unknown.timestamp = now;
        return unknown;
    }

    std::map<std::string, Totals, std::less<>> totals;
    for (const auto& v : volumes) {
        // Volumes with the same `id()` are summed into one entry.
        Totals& t = totals[v.id()];
        t[0] += v.bytesRead;
        t[1] += v.bytesWritten;
        t[2] += v.readOps;
        t[3] += v.writeOps;
    }

    DiskIOReading r;
    // On the first read there is nothing to compare with, so the rates stay unknown.
    if (previousSampleAt_) {
        double dt = toSeconds(mono - *previousSampleAt_);
        if (dt > 0) {
            Totals sums{};
            for (const auto& [key, current] : totals) {
                auto prev = previousTotals_.find(key);
                // A device seen for the first time adds nothing until the next read.
                if (prev == previousTotals_.end()) continue;
                for (std::size_t i = 0; i < sums.size(); ++i) {
                    // A counter that went down adds nothing; e.g. 1000 before and 400 now
                    // contributes 0.
                    if (current[i] >= prev->second[i]) sums[i] += current[i] - prev->second[i];
                }
            }
            // Example: 2,000,000 bytes read across all devices over 2 s gives 1,000,000 bytes per
            // second.
            r.bytesReadPerSecond = double(sums[0]) / dt;
            r.bytesWrittenPerSecond = double(sums[1]) / dt;
            r.readIOPS = double(sums[2]) / dt;
            r.writeIOPS = double(sums[3]) / dt;
        }
    }

    // Replaced even when `dt` was not positive, so the next read compares with this one.
    previousTotals_ = std::move(totals);
    previousSampleAt_ = mono;
    r.volumes = std::move(volumes);
    r.timestamp = now;
    return r;
}

}  // namespace vtl

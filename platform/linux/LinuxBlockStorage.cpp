/*
 * Serves per-disk I/O counters from /proc/diskstats as registry entries. Each drivers() call reads
 * the file once under mutex_ and walks its lines. It classifies each name through describe, whose
 * result is cached in disks_ across calls. For each physical disk it emits a driver entry with
 * statistics, a media child and the shared parent device. pass_ counts calls: every listed name is
 * stamped with the current pass, and names not stamped are dropped afterwards, so a disk that
 * returns is described afresh.
 */
#include "platform/linux/LinuxBlockStorage.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

constexpr std::uint64_t kSectorBytes = 512;  // diskstats counts 512-byte sectors on every device

// Fields are split by hand: a search for either of two separators costs a library call per
// character, and the file is parsed on every tick.
std::string_view nextField(std::string_view& line) {
    // Skips leading blanks, returns the next run of non-blanks and advances line past it. At the
    // end it returns an empty view. Example: "  8 0 sda" yields "8" and leaves " 0 sda".
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    std::string_view field = line.substr(i, end - i);
    line.remove_prefix(end);
    return field;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Only whole unsigned decimal text parses; empty text, "12a" and "-1" give nothing.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

LinuxBlockStorage::Disk LinuxBlockStorage::describe(const std::string& name) const {
    // Kernel names with a slash ("cciss/c0d0") appear in sysfs with "!" in its place.
    std::string sysName = name;
    std::replace(sysName.begin(), sysName.end(), '/', '!');
    Disk d;
    // Refuses names that would resolve to /sys/block itself or its parent.
    if (sysName.empty() || sysName == "." || sysName == "..") return d;
    auto dir = sysfs::under(root_, "/sys/block") / sysName;
    struct stat st {};
    // A disk counts as physical when stat reaches its "device" entry, following the link. Only
    // physical disks get a parent entry.
    d.physical = ::stat((dir / "device").c_str(), &st) == 0;
    if (!d.physical) return d;
    auto device = std::make_shared<RegistryEntry>();
    device->className = "IOBlockStorageDevice";
    device->name = name;
    device->path = "IOService:/block/" + name;
    // A missing or empty model leaves the parent without "Device Characteristics".
    if (auto model = sysfs::readLine(dir / "device" / "model"); model && !model->empty()) {
        device->properties["Device Characteristics"] = RegistryDict{{"Product Name", *model}};
    }
    d.device = std::move(device);
    return d;
}

std::vector<RegistryEntry> LinuxBlockStorage::drivers() {
    std::lock_guard lock(mutex_);
    std::vector<RegistryEntry> out;
    const auto text = diskstats_.read();
    // No list is not an empty list: the counters are unknown, not zero.
    if (!text) throw std::runtime_error(fmt::format("{}: {}", diskstats_.path().string(), diskstats_.failure()));

    ++pass_;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A final line without a newline is still handled, and a trailing newline leaves rest
        // empty, which ends the loop.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

        nextField(line);  // major
        nextField(line);  // minor
        std::string_view name = nextField(line);
        // Blank lines yield an empty name and are skipped.
        if (name.empty()) continue;
        auto it = disks_.find(name);
        // describe runs only on a name's first appearance. Non-physical results are cached too, so
        // those names are not stat'ed on every tick.
        if (it == disks_.end()) it = disks_.emplace(std::string(name), describe(std::string(name))).first;
        it->second.seenInPass = pass_;
        // Partitions and virtual volumes are most of the lines: their counters are not parsed.
        if (!it->second.physical) continue;
        // Reads the seven counters after the name; lines with fewer, or with non-numeric ones, are
        // skipped.
        std::optional<std::uint64_t> f[7];
        for (auto& v : f) v = number(nextField(line));
        if (std::any_of(std::begin(f), std::end(f), [](const auto& v) { return !v; })) continue;

        RegistryEntry driver;
        driver.className = std::string(kClassName);
        driver.name = std::string(kClassName);
        driver.path = it->second.device->path + "/" + driver.name;
        // Sectors become bytes: 2048 sectors read give 1048576 bytes. f[0] and f[4] are the
        // completed reads and writes.
        driver.properties["Statistics"] = RegistryDict{
            {"Bytes (Read)", *f[2] * kSectorBytes},
            {"Bytes (Write)", *f[6] * kSectorBytes},
            {"Operations (Read)", *f[0]},
            {"Operations (Write)", *f[4]},
        };
        RegistryEntry media;
        media.className = "IOMedia";
        media.name = std::string(name);
        media.path = driver.path + "/" + media.name;
        media.properties["BSD Name"] = std::string(name);
        driver.children.push_back(std::move(media));
        // Every call shares the same cached parent object instead of building a new one.
        driver.parent = it->second.device;
        out.push_back(std::move(driver));
    }
    // Forgets disks the current read did not list.
    std::erase_if(disks_, [&](const auto& kv) { return kv.second.seenInPass != pass_; });
    return out;
}

void LinuxBlockStorage::registerWith(ProviderIORegistry& registry, std::shared_ptr<LinuxBlockStorage> storage) {
    // The closure holds the shared storage object alive, and each class query runs a fresh
    // drivers().
    registry.addClass(std::string(kClassName), [storage] { return storage->drivers(); });
}

}  // namespace vtl

/*
 * Keeps measured fan limits in one small text record per fan under folder_. recordFor derives a
 * file name that stays stable across hwmonN renumbering. loadRecord parses the record's first line
 * and tolerates missing or malformed parts. Each storeX call loads the current record, replaces
 * one field and hands the whole set to store. store writes a ".tmp" sibling, syncs it and renames
 * it over the record, so a reader sees either the old line or the new one, never a partial write.
 */
#include "platform/linux/HwmonFanLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/FileSystem.h"
#include "platform/linux/HwmonChipIdentity.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;

namespace {

// Every byte other than an ASCII letter, digit, '.' or '-' becomes '_', so a device path flattens
// into one file name: "/sys/devices/x" gives "_sys_devices_x". The cast keeps negative chars out
// of isalnum.
std::string safeName(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return text;
}

// NaN, infinities, zero, negatives and values of 100000 or more all count as absent, both when
// parsing and when writing.
bool usable(double v) { return std::isfinite(v) && v > 0 && v < 100000; }

}  // namespace

fs::path HwmonFanLimits::recordFor(const fs::path& fanInput) const {
    // The device stays the same across boots and driver reloads while hwmonN may not.
    const auto chip = HwmonChipIdentity::of(HwmonChipIdentity::folderOf(fanInput));
    // Without a chip identity, the fan file's own folder stands in as the device.
    const fs::path device = chip ? chip->deviceOrFolder() : fanInput.parent_path();
    const std::string driver = chip && !chip->name.empty() ? chip->name : "hwmon";
    // Example: driver "drv", device "/sys/devices/x" and fan "fan2_input" give
    // "drv-_sys_devices_x-fan2_input" inside folder_.
    return folder_ / safeName(fmt::format("{}-{}-{}", driver, device.string(), fanInput.filename().string()));
}

HwmonFanLimits::Limits HwmonFanLimits::loadRecord(const fs::path& record) {
    Limits out;
    // Only a regular file of the folder's owner (the helper that measured), read without
    // waiting and never through a link: the application reads these too, as another user.
    struct stat folder {};
    ReadRules rules{.followLink = false, .owner = std::nullopt};
    // The folder's owner becomes the required owner only when the folder can be stat'ed; otherwise
    // rules.owner stays empty.
    if (::stat(record.parent_path().c_str(), &folder) == 0) rules.owner = folder.st_uid;
    const FileContents file = readRegularFile(record, 4096, rules);
    // On any read error, all three fields stay empty, the same as for a fan with no record.
    if (file.error) return out;
    const std::string_view text = file.text;
    // "min=<rpm> max=<rpm> levels=<n>", each part may be missing.
    std::istringstream in(std::string(sysfs::trim(text.substr(0, text.find('\n')))));
    for (std::string part; in >> part;) {
        auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        char* end = nullptr;
        std::string number = part.substr(eq + 1);
        double v = std::strtod(number.c_str(), &end);
        // The whole value must parse: "1200rpm" stops before '\0' and "min=" parses nothing, so
        // both are skipped.
        if (end == number.c_str() || *end != '\0' || !usable(v)) continue;
        // Keys must match exactly, and unknown keys are ignored. When a key repeats, the last
        // valid value wins.
        if (part.compare(0, eq, "min") == 0) out.min = v;
        if (part.compare(0, eq, "max") == 0) out.max = v;
        // levels must be a whole number from 1 to kMaxLevels, so "levels=2.5" and "levels=17" are
        // dropped.
        if (part.compare(0, eq, "levels") == 0 && v == std::floor(v) && v >= 1 && v <= kMaxLevels) out.levels = int(v);
    }
    return out;
}

bool HwmonFanLimits::storeMin(const fs::path& fanInput, double rpm) const {
    // The other fields come from the current record; if that record cannot be read, they are
    // written back empty.
    Limits l = load(fanInput);
    l.min = rpm;
    return store(fanInput, l);
}

bool HwmonFanLimits::storeMax(const fs::path& fanInput, double rpm) const {
    Limits l = load(fanInput);
    l.max = rpm;
    return store(fanInput, l);
}

bool HwmonFanLimits::storeLevels(const fs::path& fanInput, std::optional<int> levels) const {
    Limits l = load(fanInput);
    l.levels = levels;
    return store(fanInput, l);
}

bool HwmonFanLimits::store(const fs::path& fanInput, const Limits& limits) const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path record = recordFor(fanInput);
    fs::path temp = record;
    temp += ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL with O_NOFOLLOW fails rather than open an existing file or a symlink at the temp
    // path.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Readable by the application, whatever the writer's umask.
    ::fchmod(fd, 0644);
    std::string text;
    // Values are rounded to whole rpm: 1234.6 is written as "min=1235". Invalid fields are left
    // out.
    if (limits.min && usable(*limits.min)) text += fmt::format("min={:.0f}", *limits.min);
    if (limits.max && usable(*limits.max)) text += fmt::format("{}max={:.0f}", text.empty() ? "" : " ", *limits.max);
    if (limits.levels && *limits.levels >= 1 && *limits.levels <= kMaxLevels)
        text += fmt::format("{}levels={}", text.empty() ? "" : " ", *limits.levels);
    // With every field absent, the record is just "\n", which loads as all-empty.
    text += "\n";
    // A short write counts as failure. The fsync puts the data on disk before the rename makes the
    // record point at it.
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure, the temp file is removed and the previous record stays untouched.
    if (!written || ::rename(temp.c_str(), record.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vtl

/*
 * Keeps one small file per forced hwmon attribute, holding the value that attribute had before
 * forcing, so that the fan can be handed back later. The file's name encodes the chip's identity:
 * nameFor builds it, parse reads it back, and recordFor finds the record an attribute has or would
 * get. At startup, adopt matches the files left in the folder to the attributes present now and
 * renames them to current names. The intended order is rememberBeforeForcing (or rememberValue)
 * before forcing, automaticValue (or recordedValue) to restore, and forget once restored. store
 * writes through a temporary file, and load accepts only a short decimal value in range.
 */
#include "platform/linux/HwmonEnableState.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;

namespace {

// Bytes a record's name carries as they are.
bool plain(unsigned char c) {
    // ASCII is compared directly, so the result never depends on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// One name for one text and one text for one name: '/' as '_', and every byte but the plain
// ones as %XX, so that '_', '~' and '+' in a name are only ever its separators.
std::string encode(std::string_view text) {
    // For example, "/sys/devices/platform/nct6775.656" becomes
    // "_sys_devices_platform_nct6775.656". A literal '_' becomes "%5F" and a space becomes "%20".
    std::string out;
    for (unsigned char c : text) {
        if (plain(c))
            out += char(c);
        else if (c == '/')
            out += '_';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// This is the inverse of encode, and it rejects every form encode never writes, so that each text
// has exactly one name.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '_') {
            out += '/';
        } else if (plain(c)) {
            out += char(c);
        } else if (c == '%' && i + 2 < text.size()) {
            unsigned value = 0;
            const char* from = text.data() + i + 1;
            // from_chars also accepts lowercase hex digits, so lowercase is rejected separately
            // below.
            auto [end, ec] = std::from_chars(from, from + 2, value, 16);
            // Only the form encode() writes: two capitals, for a byte it would not carry as it is.
            if (ec != std::errc() || end != from + 2 || std::islower(static_cast<unsigned char>(from[0])) ||
                std::islower(static_cast<unsigned char>(from[1])) || plain(static_cast<unsigned char>(value)) ||
                value == '/')
                return std::nullopt;
            out += char(value);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// "pwm2_enable" or "fan2_target": the attributes a record is kept for.
bool recordAttribute(std::string_view a) {
    // At least one digit is required, and only digits may stand between prefix and suffix.
    // "pwm2_enable" passes, while "pwm_enable" and "pwm2a_enable" fail.
    auto numbered = [&](std::string_view prefix, std::string_view suffix) {
        if (!a.starts_with(prefix) || !a.ends_with(suffix) || a.size() <= prefix.size() + suffix.size()) return false;
        const auto digits = a.substr(prefix.size(), a.size() - prefix.size() - suffix.size());
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return numbered("pwm", "_enable") || numbered("fan", "_target");
}

// The names an older helper gave its records: every byte but letters, digits, '.' and '-' as '_'.
std::string olderSafeName(std::string text) {
    // This mapping is lossy: '/', '_' and ' ' all become '_'. Matching on these names therefore
    // accepts only a single candidate.
    for (char& c : text)
        if (!plain(static_cast<unsigned char>(c))) c = '_';
    return text;
}

// "_hwmon_hwmonN_" left out: the same name for the chip under any hwmonN.
std::string withoutHwmonNumber(std::string name) {
    static constexpr std::string_view marker = "_hwmon_hwmon";
    for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
        auto end = at + marker.size();
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        // The marker is skipped unless digits follow it and a '_' follows those digits. For
        // example, "_sys_class_hwmon_hwmon2_pwm1" becomes "_sys_class_hwmon_pwm1".
        if (end == at + marker.size() || end >= name.size() || name[end] != '_') continue;
        name.erase(at + 6, end - (at + 6));  // "_hwmon_hwmon2_pwm1" -> "_hwmon_pwm1"
    }
    return name;
}

bool recordExists(const fs::path& p) {
    struct stat st {};
    // lstat counts a link in a record's place as present without following it. Every failure, not
    // only a missing file, reads as absent.
    return ::lstat(p.c_str(), &st) == 0;
}

std::string named(const fs::path& file, const std::error_code& error) {
    return fmt::format("{}: {}", file.string(), errorText(error));
}

std::string named(const fs::path& file, int error) { return fmt::format("{}: {}", file.string(), errorText(error)); }

// `whyNot` may be null when the caller wants no reason.
void say(std::string* whyNot, std::string text) {
    if (whyNot) *whyNot = std::move(text);
}

// How many chips there are now of this chip's device and name, itself included.
int chipsLike(const HwmonChipIdentity& chip, const fs::path& classFolder) {
    // Rescans the whole folder on each call. The chip itself counts whenever it is still listed
    // there.
    int same = 0;
    for (const auto& other : HwmonChipIdentity::all(classFolder))
        if (other.mayBe(chip)) ++same;
    return same;
}

}  // namespace

// For example, device "/sys/devices/platform/nct6775.656", name "nct6798", "hwmon3", inode 4711,
// not shared, "pwm2_enable" gives
// "chip_sys_devices_platform_nct6775.656~nct6798~hwmon3.4711_pwm2_enable". A chip without a device
// gives "chip~nct6798~...".
std::string HwmonEnableState::nameFor(const HwmonChipIdentity& chip, bool shared, std::string_view attribute) {
    return fmt::format("chip{}~{}~{}.{}{}_{}", chip.device ? encode(chip.device->string()) : "", encode(chip.name),
                       encode(chip.hwmon), chip.node, shared ? "+" : "", attribute);
}

std::optional<HwmonEnableState::RecordName> HwmonEnableState::parse(std::string_view name) {
    if (!name.starts_with("chip")) return std::nullopt;
    const std::string_view rest = name.substr(4);
    // The device part lies before the first '~' and the chip's name between the two. A name with
    // fewer than two '~' is rejected.
    const auto first = rest.find('~');
    const auto second = first == std::string_view::npos ? first : rest.find('~', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view registration = rest.substr(second + 1);
    // The first '_' after the second '~' ends the registration tag, and everything after it is the
    // attribute, which contains '_' itself.
    const auto underscore = registration.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    RecordName out;
    out.attribute = std::string(registration.substr(underscore + 1));
    std::string_view tag = registration.substr(0, underscore);
    out.shared = tag.ends_with('+');
    if (out.shared) tag.remove_suffix(1);
    // The last '.' is used because the node is all digits while the encoded hwmon part may contain
    // '.'.
    const auto dot = tag.rfind('.');
    if (dot == std::string_view::npos || !recordAttribute(out.attribute)) return std::nullopt;
    const std::string_view node = tag.substr(dot + 1);
    auto [end, ec] = std::from_chars(node.data(), node.data() + node.size(), out.node);
    // An empty node, a non-digit or a value beyond 64 bits is rejected.
    if (node.empty() || ec != std::errc() || end != node.data() + node.size()) return std::nullopt;
    auto hwmon = decode(tag.substr(0, dot));
    auto chip = decode(rest.substr(first + 1, second - first - 1));
    if (!hwmon || !chip) return std::nullopt;
    out.hwmon = std::move(*hwmon);
    out.chip = std::move(*chip);
    // An empty device part means a chip of no device. A present one must decode to an absolute
    // path.
    if (first > 0) {
        auto device = decode(rest.substr(0, first));
        if (!device || !device->starts_with('/')) return std::nullopt;
        out.device = fs::path(*device);
    }
    return out;
}

std::optional<fs::path> HwmonEnableState::recordFor(const fs::path& file) const {
    const fs::path folder = HwmonChipIdentity::folderOf(file);
    const auto chip = HwmonChipIdentity::of(folder);
    if (!chip) return std::nullopt;
    const std::string attribute = file.filename().string();
    // An existing record under either marking keeps its name, even when the number of like chips
    // has changed since it was made.
    for (bool shared : {false, true})
        if (fs::path kept = folder_ / nameFor(*chip, shared, attribute); recordExists(kept)) return kept;
    // Otherwise this is the name a forcing would make now, marked shared when more than one chip
    // of this device and name sits beside it.
    return folder_ / nameFor(*chip, chipsLike(*chip, folder.parent_path()) > 1, attribute);
}

HwmonEnableState::Placements HwmonEnableState::adopt(const std::vector<fs::path>& attributes) const {
    Placements out;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder_.c_str())) {
        // readdir returns null both at the end and on error, so errno is cleared before each call
        // to tell the two apart.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // ".tmp" files are store's unfinished writes, not records.
            if (name != "." && name != ".." && !name.ends_with(".tmp")) names.push_back(name);
            errno = 0;
        }
        if (errno != 0) out.unreadable = errno;
        ::closedir(dir);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // No folder, or a file in its place: nothing was ever recorded there.
        out.unreadable = errno;
    }
    // When the folder cannot be listed, no record is placed; the caller sees only the errno.
    if (out.unreadable) return out;
    // Sorting makes the placement order the same on every run.
    std::sort(names.begin(), names.end());
    const std::set<std::string> kept(names.begin(), names.end());

    // Each attribute's chip, its record's name now, and the names an older helper gave it
    // without their hwmonN.
    struct Known {
        std::string attribute;
        std::optional<HwmonChipIdentity> chip;
        std::string current;
        std::string olderByPath, olderByDevice;
    };
    // Both caches are keyed by folder, so every attribute of one chip is resolved once and every
    // class folder is counted once.
    std::map<fs::path, std::optional<HwmonChipIdentity>> chips;
    std::map<fs::path, std::vector<HwmonChipIdentity>> classes;
    std::vector<Known> known;
    for (const auto& file : attributes) {
        Known k;
        k.attribute = file.filename().string();
        const fs::path folder = HwmonChipIdentity::folderOf(file);
        auto [at, added] = chips.try_emplace(folder);
        if (added) at->second = HwmonChipIdentity::of(folder);
        k.chip = at->second;
        if (k.chip) {
            for (bool shared : {false, true})
                if (std::string name = nameFor(*k.chip, shared, k.attribute); kept.contains(name)) k.current = name;
            if (k.current.empty()) {
                auto [census, fresh] = classes.try_emplace(folder.parent_path());
                if (fresh) census->second = HwmonChipIdentity::all(folder.parent_path());
                const auto same = std::count_if(census->second.begin(), census->second.end(),
                                                [&](const HwmonChipIdentity& other) { return other.mayBe(*k.chip); });
                k.current = nameFor(*k.chip, same > 1, k.attribute);
            }
            // A chip without a name used "hwmon" in the older device-based names.
            const std::string chipName = k.chip->name.empty() ? "hwmon" : k.chip->name;
            // For example, "/sys/devices/platform/nct6775.656", "nct6798", "pwm2_enable" gives
            // "device_sys_devices_platform_nct6775.656_nct6798_pwm2_enable". A chip of no device
            // uses its own folder, whose hwmonN is then stripped.
            k.olderByDevice = withoutHwmonNumber(
                "device" + olderSafeName(k.chip->deviceOrFolder().string() + "/" + chipName + "/" + k.attribute));
        }
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(file, ec);
        // If the path cannot be resolved, the path as given is used.
        k.olderByPath = withoutHwmonNumber(olderSafeName((ec ? file : real).string()));
        known.push_back(std::move(k));
    }

    for (const std::string& name : names) {
        Placement p{name, std::nullopt, "no chip matches its record"};
        std::vector<std::size_t> candidates;
        // Candidates share the attribute, device and chip name; an exact match also shares hwmonN
        // and inode, which means the same registration.
        if (auto record = parse(name)) {
            std::vector<std::size_t> exact;
            for (std::size_t i = 0; i < known.size(); ++i) {
                const Known& k = known[i];
                if (!k.chip || k.attribute != record->attribute || k.chip->device != record->device ||
                    k.chip->name != record->chip)
                    continue;
                candidates.push_back(i);
                if (k.chip->hwmon == record->hwmon && k.chip->node == record->node) exact.push_back(i);
            }
            if (exact.size() == 1) {
                p.attribute = exact.front();
            } else if (candidates.size() == 1 && !record->shared) {
                p.attribute = candidates.front();
            } else if (candidates.size() == 1) {
                p.whyNot =
                    "its chip had another of its device and name beside it when it was forced and has been "
                    "registered again since: which of them it is cannot be told";
            }
        } else if (name.starts_with('_') || name.starts_with("device")) {
            // The stored name is stripped of its hwmon numbers too, so it compares equal under any
            // hwmonN.
            const std::string loose = withoutHwmonNumber(name);
            for (std::size_t i = 0; i < known.size(); ++i)
                if (known[i].olderByPath == loose || known[i].olderByDevice == loose) candidates.push_back(i);
            if (candidates.size() == 1) p.attribute = candidates.front();
        }
        if (!p.attribute && candidates.size() > 1) p.whyNot = "several chips match its record";
        if (p.attribute) {
            p.whyNot.clear();
            // Under the name its attribute's record has now, where no record has that name yet.
            const std::string& current = known[*p.attribute].current;
            // `kept` covers names present at listing time, and recordExists catches a name taken
            // by an earlier rename in this loop. A failed rename leaves the record placed under
            // its old name.
            if (current != name && !kept.contains(current) && !recordExists(folder_ / current) &&
                ::rename((folder_ / name).c_str(), (folder_ / current).c_str()) == 0)
                p.name = current;
        }
        out.records.push_back(std::move(p));
    }
    return out;
}

std::optional<std::string> HwmonEnableState::store(const fs::path& record, long value) const {
    std::error_code ec;
    // The folder is created on first use and made private to the owner.
    fs::create_directories(folder_, ec);
    if (ec) return named(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
    fs::path temp = record;
    temp += ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return named(temp, errno);
    std::string text = std::to_string(value) + "\n";
    int error = 0;
    // A short write may leave errno at zero, so EIO is reported then.
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        error = errno ? errno : EIO;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    // The value is written and synced before the rename, and rename replaces the name in one step.
    // The record therefore appears under its name only with its whole value.
    if (error == 0 && ::rename(temp.c_str(), record.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        return named(record, renameError);
    }
    // A failed write reports the temp path, while a failed rename reports the record path.
    if (error != 0) {
        ::unlink(temp.c_str());
        return named(temp, error);
    }
    return std::nullopt;
}

long HwmonEnableState::largestValue(const std::string& recordName) {
    // For example, "pwm1_enable" allows up to 255, and "fan2_target" allows up to 2147483647.
    // Record names end with their attribute, so either a record or an attribute name works here.
    return recordName.ends_with("_enable") ? 255 : std::numeric_limits<std::int32_t>::max();
}

HwmonEnableState::Loaded HwmonEnableState::load(const fs::path& record) const {
    // Only a regular file of this helper's own, opened without waiting: anything else in a
    // record's place (a FIFO, a device, a link) is a record it cannot read, never one it waits on.
    // A record is a few digits and a line end; a longer one is none of ours.
    const FileContents file = readRegularFile(record, 31, ReadRules{.followLink = false, .owner = ::geteuid()});
    // A missing record means "never forced" and is not an error.
    if (file.error == std::errc::no_such_file_or_directory) return {};
    Loaded out;
    out.present = true;
    if (file.error) {
        out.whyNot = named(record, file.error);
        return out;
    }
    std::string_view text = file.text;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    long v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // "-1", "3x", and "256" in an enable record all leave the record present but without a value.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0 ||
        v > largestValue(record.filename().string())) {
        out.whyNot = fmt::format("{}: not a value its attribute takes", record.string());
        return out;
    }
    out.value = v;
    return out;
}

std::optional<long> HwmonEnableState::rememberBeforeForcing(const fs::path& enableFile, std::optional<long> unreadable,
                                                            std::string* whyNot) const {
    const auto record = recordFor(enableFile);
    if (!record) {
        say(whyNot, fmt::format("{}: its chip is not there", enableFile.string()));
        return std::nullopt;
    }
    // An existing record is never overwritten. A second forcing would otherwise read the forced
    // manual mode and record it as the way back.
    if (recordExists(*record)) return automaticValueOf(record->filename().string(), whyNot);
    std::optional<std::int64_t> value = sysfs::readInt(enableFile);
    // The fallback is used only when the attribute cannot be read.
    if (!value && unreadable) value = *unreadable;
    // A mode the record could not hold is no mode to go back to.
    if (!value || *value < 0 || *value > largestValue(enableFile.filename().string())) {
        say(whyNot, fmt::format("{}: reads no mode to go back to", enableFile.string()));
        return std::nullopt;
    }
    if (auto failed = store(*record, long(*value))) {
        say(whyNot, "its record cannot be kept: " + *failed);
        return std::nullopt;
    }
    // The returned value comes from the same value that was stored, so a stored 1 yields 2.
    return automaticFrom(*value);
}

std::optional<long> HwmonEnableState::automaticValue(const fs::path& enableFile, std::string* whyNot) const {
    const auto record = recordFor(enableFile);
    // A missing chip gives nothing and leaves `whyNot` untouched.
    if (!record) return std::nullopt;
    return automaticValueOf(record->filename().string(), whyNot);
}

std::optional<long> HwmonEnableState::automaticValueOf(const std::string& recordName, std::string* whyNot) const {
    // A record that cannot be read says the fan was forced here, but not what to write back:
    // guessing could leave the fan in a mode it never had.
    auto v = recordedValueOf(recordName, whyNot);
    if (!v) return std::nullopt;
    return automaticFrom(*v);
}

std::optional<long> HwmonEnableState::recordedValueOf(const std::string& recordName, std::string* whyNot) const {
    Loaded loaded = load(folder_ / recordName);
    // `whyNot` is set only for a record that exists but is unreadable, so the caller can tell that
    // apart from "never recorded".
    if (loaded.present && !loaded.value) say(whyNot, "its record cannot be read: " + loaded.whyNot);
    return loaded.value;
}

bool HwmonEnableState::rememberValue(const fs::path& file, std::string* whyNot) const {
    const auto record = recordFor(file);
    if (!record) {
        say(whyNot, fmt::format("{}: its chip is not there", file.string()));
        return false;
    }
    if (recordExists(*record)) return true;
    auto value = sysfs::readInt(file);
    // Unlike rememberBeforeForcing, there is no fallback for an unreadable attribute, and the
    // value is not mapped by automaticFrom.
    if (!value || *value < 0 || *value > largestValue(file.filename().string())) {
        say(whyNot, fmt::format("{}: reads no value to go back to", file.string()));
        return false;
    }
    if (auto failed = store(*record, long(*value))) {
        say(whyNot, "its record cannot be kept: " + *failed);
        return false;
    }
    return true;
}

std::optional<long> HwmonEnableState::recordedValue(const fs::path& file, std::string* whyNot) const {
    const auto record = recordFor(file);
    if (!record) return std::nullopt;
    return recordedValueOf(record->filename().string(), whyNot);
}

// For example, 0 and 1 both give 2, and 5 stays 5.
long HwmonEnableState::automaticFrom(long recorded) { return recorded <= 1 ? 2 : recorded; }

bool HwmonEnableState::recorded(const fs::path& enableFile) const {
    const auto record = recordFor(enableFile);
    // Only lstat is used; the record is never opened.
    return record && recordExists(*record);
}

std::optional<std::string> HwmonEnableState::forget(const fs::path& enableFile) const {
    const auto record = recordFor(enableFile);
    // A missing chip is reported as nothing to remove.
    if (!record) return std::nullopt;
    return forgetRecord(record->filename().string());
}

std::optional<std::string> HwmonEnableState::forgetRecord(const std::string& recordName) const {
    const fs::path record = folder_ / recordName;
    // An already missing record counts as removed, so forgetting twice succeeds.
    if (::unlink(record.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    const int error = errno;
    return "its record cannot be removed: " + named(record, error);
}

}  // namespace vtl

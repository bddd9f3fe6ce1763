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
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;

namespace {

std::string safeName(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return text;
}

bool recordExists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// "_hwmon_hwmonN_" left out: the same name for the chip under any hwmonN.
std::string HwmonEnableState::withoutHwmonNumber(std::string name) {
    static constexpr std::string_view marker = "_hwmon_hwmon";
    for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
        auto end = at + marker.size();
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        if (end == at + marker.size() || end >= name.size() || name[end] != '_') continue;
        name.erase(at + 6, end - (at + 6));  // "_hwmon_hwmon2_pwm1" -> "_hwmon_pwm1"
    }
    return name;
}

fs::path HwmonEnableState::recordFor(const fs::path& enableFile) const {
    const fs::path chip = enableFile.parent_path();
    const std::string name = sysfs::readLine(chip / "name").value_or("hwmon");
    return folder_ / ("device" + safeName(sysfs::hwmonDevice(chip).string() + "/" + name + "/" +
                                          enableFile.filename().string()));
}

fs::path HwmonEnableState::pathNamedRecordFor(const fs::path& enableFile) const {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(enableFile, ec);
    return folder_ / safeName((ec ? enableFile : real).string());
}

void HwmonEnableState::adopt(const std::vector<fs::path>& attributes) const {
    // Records no attribute names now, by their name without its hwmonN: those named after a
    // full path, and those of a chip without a device, which are named after its hwmonN. An
    // attribute takes one only where nothing else could claim it.
    std::map<std::string, std::vector<fs::path>> kept;
    std::set<std::string> current;
    for (const auto& attribute : attributes) current.insert(recordFor(attribute).filename().string());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".tmp") || current.contains(name)) continue;
        if (name.starts_with('_') || name.starts_with("device")) kept[withoutHwmonNumber(name)].push_back(e.path());
    }
    if (kept.empty()) return;
    std::map<std::string, int> claims;
    for (const auto& attribute : attributes) {
        const std::string pathNamed = withoutHwmonNumber(pathNamedRecordFor(attribute).filename().string());
        const std::string deviceNamed = withoutHwmonNumber(recordFor(attribute).filename().string());
        ++claims[pathNamed];
        if (deviceNamed != pathNamed) ++claims[deviceNamed];
    }
    for (const auto& attribute : attributes) {
        const fs::path record = recordFor(attribute);
        if (recordExists(record)) continue;
        fs::path from = pathNamedRecordFor(attribute);
        if (!recordExists(from)) {
            std::optional<fs::path> only;
            for (const std::string& key : {withoutHwmonNumber(from.filename().string()),
                                           withoutHwmonNumber(record.filename().string())}) {
                auto it = kept.find(key);
                if (it == kept.end() || it->second.size() != 1 || claims[key] != 1) continue;
                only = it->second.front();
            }
            if (!only) continue;
            from = *only;
        }
        ::rename(from.c_str(), record.c_str());
    }
}

HwmonEnableState::Listing HwmonEnableState::list() const {
    Listing out;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) {
        // No folder, or a file in its place: nothing was ever recorded there.
        if (errno != ENOENT && errno != ENOTDIR) out.unreadable = errno;
        return out;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !name.ends_with(".tmp")) out.names.push_back(name);
        errno = 0;
    }
    if (errno != 0) out.unreadable = errno;
    ::closedir(dir);
    std::sort(out.names.begin(), out.names.end());
    return out;
}

bool HwmonEnableState::store(const fs::path& record, long value) const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    ::chmod(folder_.c_str(), 0700);
    fs::path temp = record;
    temp += ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = std::to_string(value) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), record.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

long HwmonEnableState::largestValue(const std::string& recordName) {
    return recordName.ends_with("_enable") ? 255 : std::numeric_limits<std::int32_t>::max();
}

std::optional<long> HwmonEnableState::load(const fs::path& record) const {
    int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<long>(-1);
    // A record is a few digits and a line end; one that fills the buffer is none of ours.
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || n == ssize_t(sizeof buf)) return -1;
    std::string_view text(buf, std::size_t(n));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    long v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0 ||
        v > largestValue(record.filename().string()))
        return -1;
    return v;
}

std::optional<long> HwmonEnableState::rememberBeforeForcing(const fs::path& enableFile,
                                                            std::optional<long> unreadable) const {
    if (recorded(enableFile)) return automaticValue(enableFile);
    std::optional<std::int64_t> value = sysfs::readInt(enableFile);
    if (!value && unreadable) value = *unreadable;
    // A mode the record could not hold is no mode to go back to.
    if (!value || *value < 0 || *value > largestValue(enableFile.filename().string()) ||
        !store(recordFor(enableFile), long(*value)))
        return std::nullopt;
    return automaticFrom(*value);
}

std::optional<long> HwmonEnableState::automaticValue(const fs::path& enableFile) const {
    return automaticValueOf(recordFor(enableFile).filename().string());
}

std::optional<long> HwmonEnableState::automaticValueOf(const std::string& recordName) const {
    // A record that cannot be read says the fan was forced here, but not what to write back:
    // guessing could leave the fan in a mode it never had.
    auto v = load(folder_ / recordName);
    if (!v || *v < 0) return std::nullopt;
    return automaticFrom(*v);
}

std::optional<long> HwmonEnableState::recordedValueOf(const std::string& recordName) const {
    auto v = load(folder_ / recordName);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

bool HwmonEnableState::rememberValue(const fs::path& file) const {
    if (recorded(file)) return true;
    auto value = sysfs::readInt(file);
    return value && *value >= 0 && *value <= largestValue(file.filename().string()) &&
           store(recordFor(file), long(*value));
}

std::optional<long> HwmonEnableState::recordedValue(const fs::path& file) const {
    auto v = load(recordFor(file));
    if (!v || *v < 0) return std::nullopt;
    return v;
}

long HwmonEnableState::automaticFrom(long recorded) { return recorded <= 1 ? 2 : recorded; }

bool HwmonEnableState::recorded(const fs::path& enableFile) const { return recordExists(recordFor(enableFile)); }

void HwmonEnableState::forget(const fs::path& enableFile) const { ::unlink(recordFor(enableFile).c_str()); }

void HwmonEnableState::forgetRecord(const std::string& recordName) const { ::unlink((folder_ / recordName).c_str()); }

}  // namespace vtl

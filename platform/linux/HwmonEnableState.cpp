#include "platform/linux/HwmonEnableState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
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

// A record named after an attribute's full path, with its "_hwmon_hwmonN_" left out: the same
// name for the chip under any hwmonN.
std::string withoutHwmonNumber(std::string name) {
    static constexpr std::string_view marker = "_hwmon_hwmon";
    for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
        auto end = at + marker.size();
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        if (end == at + marker.size() || end >= name.size() || name[end] != '_') continue;
        name.erase(at + 6, end - (at + 6));  // "_hwmon_hwmon2_pwm1" -> "_hwmon_pwm1"
    }
    return name;
}

bool recordExists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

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
    // Records named after a full path, by that name without its hwmonN; an attribute takes one
    // only where nothing else could claim it.
    std::map<std::string, std::vector<fs::path>> kept;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with('_') && !name.ends_with(".tmp")) kept[withoutHwmonNumber(name)].push_back(e.path());
    }
    if (kept.empty()) return;
    std::map<std::string, int> claims;
    for (const auto& attribute : attributes)
        ++claims[withoutHwmonNumber(pathNamedRecordFor(attribute).filename().string())];
    for (const auto& attribute : attributes) {
        const fs::path record = recordFor(attribute);
        if (recordExists(record)) continue;
        fs::path from = pathNamedRecordFor(attribute);
        if (!recordExists(from)) {
            const std::string key = withoutHwmonNumber(from.filename().string());
            auto it = kept.find(key);
            if (it == kept.end() || it->second.size() != 1 || claims[key] != 1) continue;
            from = it->second.front();
        }
        ::rename(from.c_str(), record.c_str());
    }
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

// Nothing without a record; a negative number for one that cannot be made sense of.
std::optional<long> HwmonEnableState::load(const fs::path& record) const {
    int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    char* end = nullptr;
    long v = n > 0 ? std::strtol(buf, &end, 10) : -1;
    if (n <= 0 || end == buf || v < 0) return -1;
    return v;
}

std::optional<long> HwmonEnableState::rememberBeforeForcing(const fs::path& enableFile,
                                                            std::optional<long> unreadable) const {
    if (recorded(enableFile)) return automaticValue(enableFile);
    std::optional<std::int64_t> value = sysfs::readInt(enableFile);
    if (!value && unreadable) value = *unreadable;
    if (!value || !store(recordFor(enableFile), long(*value))) return std::nullopt;
    return automaticFrom(*value);
}

std::optional<long> HwmonEnableState::automaticValue(const fs::path& enableFile) const {
    auto v = load(recordFor(enableFile));
    if (!v) return std::nullopt;
    // A record we cannot make sense of still says the fan was forced here.
    return automaticFrom(*v < 0 ? 1 : *v);
}

bool HwmonEnableState::rememberValue(const fs::path& file) const {
    if (recorded(file)) return true;
    auto value = sysfs::readInt(file);
    return value && *value >= 0 && store(recordFor(file), long(*value));
}

std::optional<long> HwmonEnableState::recordedValue(const fs::path& file) const {
    auto v = load(recordFor(file));
    if (!v || *v < 0) return std::nullopt;
    return v;
}

long HwmonEnableState::automaticFrom(long recorded) { return recorded <= 1 ? 2 : recorded; }

bool HwmonEnableState::recorded(const fs::path& enableFile) const { return recordExists(recordFor(enableFile)); }

void HwmonEnableState::forget(const fs::path& enableFile) const { ::unlink(recordFor(enableFile).c_str()); }

}  // namespace vtl

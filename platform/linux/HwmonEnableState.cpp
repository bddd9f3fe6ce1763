#include "platform/linux/HwmonEnableState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;

fs::path HwmonEnableState::recordFor(const fs::path& enableFile) const {
    std::error_code ec;
    // The device path behind /sys/class/hwmon/hwmonN stays the same while hwmonN may not.
    fs::path real = fs::weakly_canonical(enableFile, ec);
    std::string name = (ec ? enableFile : real).string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return folder_ / name;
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

bool HwmonEnableState::recorded(const fs::path& enableFile) const {
    struct stat st {};
    return ::lstat(recordFor(enableFile).c_str(), &st) == 0;
}

void HwmonEnableState::forget(const fs::path& enableFile) const { ::unlink(recordFor(enableFile).c_str()); }

}  // namespace vtl

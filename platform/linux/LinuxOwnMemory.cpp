#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/OwnMemory.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {

std::optional<std::uint64_t> ownResidentBytes() {
    // The kernel answers from counters it keeps for the process: this read never waits on a
    // device. Still a file: the relief calls it on a worker.
    sysfs::ReadWatch::reading("/proc/self/statm");
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, std::size_t(n));
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
    std::uint64_t pages = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), pages).ec != std::errc()) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages * std::uint64_t(page > 0 ? page : 4096);
}

std::uint64_t relieveOwnMemory() {
    const auto before = ownResidentBytes();
    ::malloc_trim(0);
    const auto after = ownResidentBytes();
    if (!before || !after || *after >= *before) return 0;
    return *before - *after;
}

}  // namespace vtl

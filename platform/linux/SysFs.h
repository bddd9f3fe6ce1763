#pragma once
// Small readers of procfs and sysfs under a root folder (tests point it at a fixture tree).
// Each file is read with one open and as few reads as its size needs, into one buffer. Only
// regular files are read: a FIFO, device or folder where a file is expected reads as absent.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vtl::sysfs {
namespace detail {
// pread that retries on EINTR.
long preadAt(int fd, char* into, std::size_t size, std::size_t offset);
}  // namespace detail

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit = 1 << 20);
// Opens a regular file for reading without waiting (a FIFO or device in its place is refused
// at once); -1 when it cannot be opened (errno tells why) or is not a regular file (errno 0).
int openRegularFile(const std::filesystem::path& path);
// Reads an open file from its start into `buffer`, as much as `limit` allows; false on an error.
bool readFromStart(int fd, std::string& buffer, std::size_t limit = 1 << 20);
// The loop under readFromStart for any buffer: `grow(n)` makes the buffer at least n bytes
// long, keeping what it holds, and returns its start and length. The bytes read, or nothing on
// an error. Reads at offsets, so a kept descriptor needs no seek between reads.
template <class Grow>
std::optional<std::size_t> preadFromStart(int fd, std::size_t limit, Grow&& grow);
// Reads into `buffer` (reused across ticks); false when the file cannot be read.
bool readInto(const std::filesystem::path& path, std::string& buffer, std::size_t limit = 1 << 20);
// The file's first line without surrounding whitespace.
std::optional<std::string> readLine(const std::filesystem::path& path);
std::optional<std::int64_t> readInt(const std::filesystem::path& path);
std::optional<std::uint64_t> readUInt(const std::filesystem::path& path);
// "0-3,8,10-11" -> {0,1,2,3,8,10,11}; malformed parts are skipped.
std::vector<int> parseCpuList(std::string_view text);
std::string_view trim(std::string_view s);
// Calls f(line) for each line (without its newline); stops early when f returns false.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!f(line)) return;
    }
}
// The value after "key:" on the first line that starts with it (/proc/meminfo, /proc/cpuinfo),
// trimmed; "key" may be followed by spaces or tabs before the colon.
std::optional<std::string_view> fieldValue(std::string_view text, std::string_view key);
// `root / rel` where rel is absolute-looking ("/proc/stat").
std::filesystem::path under(const std::filesystem::path& root, std::string_view rel);

template <class Grow>
std::optional<std::size_t> preadFromStart(int fd, std::size_t limit, Grow&& grow) {
    auto [data, size] = grow(std::min<std::size_t>(limit, 4096));
    std::size_t used = 0;
    for (;;) {
        if (used == size) {
            if (size >= limit) break;
            std::tie(data, size) = grow(std::min(limit, size * 2));
        }
        const long n = detail::preadAt(fd, data + used, size - used, used);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += std::size_t(n);
    }
    return used;
}

}  // namespace vtl::sysfs

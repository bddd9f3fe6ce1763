/*
 * Opens files only when they turn out to be regular, reads them from offset zero into a growing
 * buffer, and parses the text into trimmed lines, integers, "key: value" fields and CPU lists.
 * openRegularFile feeds readInto, which hands the descriptor to readFromStart; readFromStart
 * drives the header's preadFromStart loop through detail::preadAt. readFile, readLine, readInt and
 * readUInt each build on the one before.
 */
#include "platform/linux/SysFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/linux/ReadWatch.h"

namespace vtl::sysfs {

int openRegularFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; every file we read is a regular
    // one, so anything else is refused before it is read.
    ReadWatch::reading(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // The error is saved before close because close may change errno. A file that opened but
        // is not regular leaves errno at 0, which tells callers it was refused rather than
        // missing.
        const int error = statted ? 0 : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace detail {
long preadAt(int fd, char* into, std::size_t size, std::size_t offset) {
    // Only the read at offset 0 is passed to ReadWatch, so a file that takes several reads is
    // reported once per pass.
    if (offset == 0) ReadWatch::readingDescriptor(fd);
    for (;;) {
        const ssize_t n = ::pread(fd, into, size, off_t(offset));
        // An interrupted call is retried. A count, including 0 at end of file, or any other error
        // goes straight back to the caller.
        if (n >= 0 || errno != EINTR) return long(n);
    }
}
}  // namespace detail

bool readFromStart(int fd, std::string& buffer, std::size_t limit) {
    // Growing to the whole capacity at once lets a file that fits be read in one call.
    const auto used = preadFromStart(fd, limit, [&](std::size_t n) {
        // For example, a reused buffer of capacity 16384 asked for 4096 becomes 16384 long, so a
        // 10 KB file is read in one pread and the next pread returns 0.
        buffer.resize(std::max(n, buffer.capacity()));
        return std::pair(buffer.data(), buffer.size());
    });
    // The buffer ends empty on an error and is cut to the bytes read on success; its capacity
    // stays for the next read.
    buffer.resize(used.value_or(0));
    return used.has_value();
}

bool readInto(const std::filesystem::path& path, std::string& buffer, std::size_t limit) {
    const int fd = openRegularFile(path);
    if (fd < 0) {
        // Cleared so the caller never sees an earlier read's contents after a failure.
        buffer.clear();
        return false;
    }
    const bool ok = readFromStart(fd, buffer, limit);
    ::close(fd);
    return ok;
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit) {
    std::string buffer;
    if (!readInto(path, buffer, limit)) return std::nullopt;
    return buffer;
}

// Strips spaces, tabs, CR, LF and NUL bytes from both ends; sysfs values end in a newline.
std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' || s.front() == '\0'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::string_view> fieldValue(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    forEachLine(text, [&](std::string_view line) {
        auto colon = line.find(':');
        // A line without a colon, or with another key, returns true so the scan goes on. The key
        // is compared after trimming, so "MemTotal   :" matches "MemTotal".
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) return true;
        found = trim(line.substr(colon + 1));
        return false;
    });
    return found;
}

std::optional<std::string> readLine(const std::filesystem::path& path) {
    // Capped at 64 KiB; only the first line is kept.
    auto text = readFile(path, 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view v = *text;
    if (auto nl = v.find('\n'); nl != std::string_view::npos) v = v.substr(0, nl);
    return std::string(trim(v));
}

std::optional<std::int64_t> readInt(const std::filesystem::path& path) {
    auto line = readLine(path);
    if (!line || line->empty()) return std::nullopt;
    std::int64_t v = 0;
    // Only the leading digits must parse: a "+" sign or an out-of-range value gives nothing, while
    // characters after the digits are not checked.
    auto [p, ec] = std::from_chars(line->data(), line->data() + line->size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> readUInt(const std::filesystem::path& path) {
    auto line = readLine(path);
    if (!line || line->empty()) return std::nullopt;
    std::uint64_t v = 0;
    // A leading minus fails here, so "-1" gives nothing.
    auto [p, ec] = std::from_chars(line->data(), line->data() + line->size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::vector<int> parseCpuList(std::string_view text) {
    std::vector<int> out;
    text = trim(text);
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view part = trim(text.substr(0, comma));
        // Moves past this part before it is checked, so a skipped part never stops the loop.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (part.empty()) continue;
        auto dash = part.find('-');
        int a = 0, b = 0;
        auto first = part.substr(0, dash);
        if (std::from_chars(first.data(), first.data() + first.size(), a).ec != std::errc()) continue;
        // A part without a dash is a range of one, so "8" gives {8}.
        b = a;
        if (dash != std::string_view::npos) {
            auto second = part.substr(dash + 1);
            if (std::from_chars(second.data(), second.data() + second.size(), b).ec != std::errc()) continue;
        }
        // A reversed range such as "5-2", or one spanning more than 65536 numbers, is dropped.
        // "-3" never gets here: its first half is empty and fails to parse.
        if (a < 0 || b < a || b - a > 65536) continue;
        for (int i = a; i <= b; ++i) out.push_back(i);
    }
    return out;
}

std::filesystem::path under(const std::filesystem::path& root, std::string_view rel) {
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    // Leading slashes are removed because joining an absolute path would replace root:
    // "/proc/stat" under "/tmp/fx" gives "/tmp/fx/proc/stat".
    return root / std::filesystem::path(rel);
}

}  // namespace vtl::sysfs

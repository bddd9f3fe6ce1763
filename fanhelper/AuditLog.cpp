/*
 * Appends timestamped lines to a file that stays open between calls. Before each line, `lstat` on
 * the path is compared with the device and inode of the open file, and the path is reopened only
 * when they differ. `openPath` opens an existing regular file, or creates it, without following a
 * symlink. `escaped` makes client text printable. Write errors are dropped, so the caller never
 * sees them.
 */
#include "fanhelper/AuditLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

namespace vtl {

std::string AuditLog::timestamp(WallTime t) { return iso8601UTC(t); }

std::string AuditLog::escaped(std::string_view text, std::size_t limit) {
    std::string out;
    // For example, escaped("ab\x01", 2) copies only "ab", then appends "..." because 3 > 2.
    std::size_t n = std::min(text.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
            out += fmt::format("\\x{:02X}", c);
    }
    if (text.size() > limit) out += "...";
    return out;
}

AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

int AuditLog::openPath() const {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path_.c_str(), flags);
    bool created = false;
    // The create runs only when the first open found nothing. O_EXCL makes it fail if a file
    // appeared meanwhile, and O_NOFOLLOW refuses a symlink in both tries.
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat st {};
    // A FIFO or device at the path is closed and refused. O_NONBLOCK keeps opening a FIFO from
    // waiting for a reader.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (created) ::fchmod(fd, 0644);  // whatever the umask
    return fd;
}

void AuditLog::append(std::string_view text) {
    std::string line = timestamp(clock_.wallNow()) + "  " + std::string(text) + "\n";
    struct stat st {};
    // `lstat`, not `stat`: a symlink put where the file was has its own inode, so it never counts
    // as the file already open.
    bool current = fd_ >= 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    if (!current) {
        // Rotated away, or never opened. Should the path not open now, the line still goes to
        // the file already open (kept by the rotation) rather than nowhere.
        int fd = openPath();
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = fd;
            device_ = st.st_dev;
            inode_ = st.st_ino;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    // Without any descriptor the line is lost.
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // The loop resumes after a partial write or EINTR. Any other error or a zero-byte write
        // abandons the rest of the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
}

}  // namespace vtl

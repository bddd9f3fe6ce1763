/*
 * Reads a /proc or /sys file by opening it once and reading from its start each time. read opens
 * the file lazily, uses the filesystem type to decide whether to keep the descriptor, and reads
 * the whole text into a buffer that only ever grows.
 */
#include "platform/linux/ProcFile.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/linux/SysFs.h"

namespace vtl {

ProcFile::~ProcFile() { close(); }

void ProcFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {
// An error number of 0 is reported as "not a regular file"; any other number gets the system's
// message for it.
std::string describe(int error) { return error == 0 ? "not a regular file" : std::generic_category().message(error); }
}  // namespace

std::optional<std::string_view> ProcFile::read(std::size_t limit) {
    if (fd_ < 0) {
        fd_ = sysfs::openRegularFile(path_);
        if (fd_ < 0) {
            failure_ = describe(errno);
            return std::nullopt;
        }
        struct statfs fs {};
        // The descriptor is kept only on procfs or sysfs; files on any other filesystem are closed
        // after each read.
        keep_ = ::fstatfs(fd_, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    }
    const auto used = sysfs::preadFromStart(fd_, limit, [this](std::size_t n) {
        // The buffer grows only when asked for more than it holds, and it never shrinks, so a
        // steady file size causes no further allocations.
        if (n > capacity_) {
            auto bigger = std::make_unique_for_overwrite<char[]>(n);
            // Keeps what this read has taken in so far.
            if (capacity_ > 0) std::memcpy(bigger.get(), buffer_.get(), capacity_);
            buffer_ = std::move(bigger);
            capacity_ = n;
        }
        return std::pair(buffer_.get(), capacity_);
    });
    if (!used) failure_ = describe(errno);
    // A kept descriptor that fails (its device went away) is opened anew next time.
    if (!keep_ || !used) close();
    if (!used) return std::nullopt;
    // Clearing the failure text keeps failure() empty after a read that worked.
    failure_.clear();
    return std::string_view(buffer_.get(), *used);
}

}  // namespace vtl

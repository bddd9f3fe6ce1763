/*
 * Reports what a thread of this process is blocked in by parsing /proc/self/task/<tid>/syscall. It
 * turns the system call number into words and names the file involved, either from the
 * descriptor's /proc/self/fd link or from the path string the call was given, read out of
 * /proc/self/mem. threadsWaitingOnFiles runs this over every other task of the process. It keeps
 * only the descriptions that contain an absolute path.
 */
#include "platform/linux/ThreadWait.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vtl::sysfs {
namespace {

std::string descriptorPath(std::uint64_t fd) {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not add a terminator, so only the returned length is used. A link that cannot
    // be read falls back to "descriptor N".
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    return n > 0 ? std::string(name, std::size_t(n)) : "descriptor " + std::to_string(fd);
}

// A path the thread passed to the kernel, read from this process's memory through the kernel,
// so that an address no longer valid gives nothing instead of a fault.
std::string pathAt(std::uint64_t address) {
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char path[4096];
    // Reading through /proc/self/mem makes an unmapped address fail with an error instead of a
    // fault.
    const ssize_t n = ::pread(fd, path, sizeof path - 1, off_t(address));
    ::close(fd);
    if (n <= 0) return {};
    // The string ends at the first NUL; a path longer than the buffer is cut at 4095 bytes.
    return std::string(path, ::strnlen(path, std::size_t(n)));
}

}  // namespace

std::string threadWaitsIn(int tid) {
    const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    // The syscall file is one short line, so one read into 511 bytes is enough to parse it.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return {};
    text[n] = '\0';
    long number = -1;
    std::uint64_t a[3] = {};
    // Text that does not start with a number, such as "running", or a negative number for a thread
    // blocked outside a call, gives nothing.
    if (std::sscanf(text, "%ld 0x%" SCNx64 " 0x%" SCNx64 " 0x%" SCNx64, &number, &a[0], &a[1], &a[2]) < 2 ||
        number < 0)
        return {};
    switch (number) {
        case SYS_read:
        case SYS_pread64:
        case SYS_readv:
            return "a read of " + descriptorPath(a[0]);
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
            return "a write to " + descriptorPath(a[0]);
        case SYS_fsync:
        case SYS_fdatasync:
            return "an fsync of " + descriptorPath(a[0]);
        case SYS_close:
            return "closing " + descriptorPath(a[0]);
        case SYS_flock:
            return "a lock of " + descriptorPath(a[0]);
        case SYS_openat:
            // openat's path is its second argument, a[1]; a[0] is the directory descriptor.
            return "opening " + pathAt(a[1]);
#ifdef SYS_newfstatat
        case SYS_newfstatat:
            return "looking at " + pathAt(a[1]);
#endif
        case SYS_statx:
            return "looking at " + pathAt(a[1]);
        // Both rename calls report their old path, the second argument.
        case SYS_renameat2:
#ifdef SYS_renameat
        case SYS_renameat:
#endif
            return "renaming " + pathAt(a[1]);
        case SYS_unlinkat:
            return "removing " + pathAt(a[1]);
        case SYS_getdents64:
            return "a listing of " + descriptorPath(a[0]);
        default:
            return "system call " + std::to_string(number);
    }
}

std::vector<std::string> threadsWaitingOnFiles() {
    std::vector<std::string> waits;
    // The calling thread is skipped, since it is busy reading the other threads.
    const std::string self = std::to_string(::gettid());
    std::error_code ec;
    // Iteration stops at the first error, such as a task directory that vanished mid-listing.
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tid = it->path().filename().string();
        if (tid == self) continue;
        const std::string wait = threadWaitsIn(std::atoi(tid.c_str()));
        // A path names a file; "pipe:[...]", "socket:[...]" and "anon_inode:..." do not.
        if (const auto space = wait.find(" /"); space != std::string::npos) waits.push_back(wait);
    }
    return waits;
}

}  // namespace vtl::sysfs

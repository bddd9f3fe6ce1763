// Frees the kernel's clean caches: writes back dirty pages, then drops the page cache,
// dentries and inodes. Run as root through pkexec; takes no arguments and reads no input, so
// nobody can steer what it does.
//
// Exit statuses stay within 1 to 125 on its own failures: pkexec reserves 126 (dialog
// dismissed) and 127 (not authorized).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr int kUsage = 2;
constexpr int kCannotOpen = 3;
constexpr int kCannotWrite = 4;
constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";
}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fputs("VantorelPurgeHelper takes no arguments.\n", stderr);
        return kUsage;
    }
    // Dirty pages cannot be dropped: write them back first so the drop frees as much as it can.
    ::sync();
    const int fd = ::open(kDropCaches, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::fprintf(stderr, "VantorelPurgeHelper: cannot open %s: %s\n", kDropCaches, std::strerror(errno));
        return kCannotOpen;
    }
    ssize_t n;
    do {
        n = ::write(fd, "3", 1);
    } while (n < 0 && errno == EINTR);
    const int writeErrno = errno;
    ::close(fd);
    if (n != 1) {
        std::fprintf(stderr, "VantorelPurgeHelper: cannot write %s: %s\n", kDropCaches, std::strerror(writeErrno));
        return kCannotWrite;
    }
    return 0;
}

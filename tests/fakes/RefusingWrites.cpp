// Loaded into the fan helper under test (LD_PRELOAD): a write to an attribute fails the way a
// driver's store fails (EINVAL, EIO, ...) while a file named like the attribute lies in the
// folder $VTL_REFUSE_WRITES, holding the errno to fail with. A negative number is a driver that
// takes the value and then answers an error all the same: the value is written, and the write
// fails with the errno's magnitude. "hold" is a driver that does not answer: the write waits
// while the file says so, and "<attribute>.held" appears beside it once it waits. Reads are
// left alone, so the attribute still reads back what the chip holds.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The errno a write to `fd` fails with now, or 0.
int refusal(int fd) {
    const char* folder = std::getenv("VTL_REFUSE_WRITES");
    if (!folder || !*folder) return 0;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    const char* name = std::strrchr(target, '/');
    name = name ? name + 1 : target;
    std::string control = std::string(folder) + "/" + name;
    for (bool told = false;;) {
        FILE* f = std::fopen(control.c_str(), "re");
        if (!f) return 0;
        char word[16] = {};
        const bool read = std::fscanf(f, "%15s", word) == 1;
        std::fclose(f);
        if (!read || std::strcmp(word, "hold") != 0) {
            char* end = nullptr;
            const long err = read ? std::strtol(word, &end, 10) : 0;
            return read && end && *end == '\0' ? int(err) : EIO;
        }
        if (!told) {
            if (FILE* held = std::fopen((control + ".held").c_str(), "we")) std::fclose(held);
            told = true;
        }
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

// A refused write fails with its errno; a negative one is taken by the file first, as a driver
// that stores the value and still answers an error.
ssize_t refusingWrite(PwriteFn real, int fd, const void* buf, size_t count, off_t offset) {
    const int err = refusal(fd);
    if (err < 0) real(fd, buf, count, offset);
    if (err) {
        errno = err < 0 ? -err : err;
        return -1;
    }
    return real(fd, buf, count, offset);
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static auto real = next<PwriteFn>("pwrite");
    return refusingWrite(real, fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    static auto real = next<PwriteFn>("pwrite64");
    return refusingWrite(real, fd, buf, count, offset);
}

}  // extern "C"

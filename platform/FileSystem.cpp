#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/WritesInFlight.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {

std::filesystem::path xdgConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
    return "/tmp";
}

std::string runningProgramPath() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::filesystem::path writeTarget(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    fs::path at = file;
    // The kernel's own limit on links in a row: a longer chain cannot be opened either.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

namespace {

// A name beside `target` that nothing has yet: made with O_EXCL, so a file already there
// (the user's, or a link planted there) is never opened. Hidden, and random, so that no one
// can hold it in advance.
int createTemporaryBeside(const std::filesystem::path& target, mode_t mode, std::filesystem::path& made) {
    // Room for the dot and the suffix within the folder entry's 255 bytes.
    const std::string name = target.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[8];
        if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return -1;
        char suffix[2 * sizeof bytes + 1];
        for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
        made = target.parent_path() / ("." + name + "." + suffix);
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Held while the file is written: removeLeftTemporaries() leaves a file alone that a
        // write (of this program or of another copy of it) still holds.
        if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

namespace {

std::error_code writeAtomically(const std::filesystem::path& file, std::string_view contents, mode_t newFileMode,
                                bool makeFolder) {
    sysfs::ReadWatch::writing(file);
    WriteInFlight inFlight(file);
    const std::filesystem::path target = writeTarget(file);
    std::error_code ec;
    if (makeFolder && !target.parent_path().empty()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return ec;
    struct stat existing {};
    const bool replaces = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::filesystem::path tmp;
    // A new file: the kernel narrows the mode by the umask and the folder's default ACL.
    const int fd = createTemporaryBeside(target, replaces ? 0600 : newFileMode, tmp);
    if (fd < 0) return {errno, std::generic_category()};
    inFlight.temporary(tmp);
    inFlight.stage("writing");
    const char* p = contents.data();
    std::size_t left = contents.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
    // The file keeps the permissions it had; a set-ID bit does not carry over to new
    // contents (the kernel drops it on any write, too).
    if (error == 0 && replaces && ::fchmod(fd, existing.st_mode & 0777) != 0) error = errno;
    inFlight.stage("flushing to disk");
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    inFlight.stage("renaming");
    if (error == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return {error, std::generic_category()};
    }
    return {};
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t newFileMode) {
    return writeAtomically(file, contents, newFileMode, true);
}

std::error_code writeFileAtomicallyIntoExistingFolder(const std::filesystem::path& file, std::string_view contents,
                                                      mode_t newFileMode) {
    return writeAtomically(file, contents, newFileMode, false);
}

}  // namespace vtl

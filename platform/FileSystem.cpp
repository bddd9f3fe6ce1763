#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace {

class WriteRefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "write refusal"; }
    std::string message(int value) const override {
        switch (WriteRefusal(value)) {
            case WriteRefusal::notARegularFile: return "Not a regular file";
            case WriteRefusal::linkOfAnotherUser: return "A link owned by another user";
            case WriteRefusal::fileOfAnotherUser: return "A file owned by another user";
        }
        return "Refused";
    }
};

// Looks at `name` itself. Nothing there is no error (`there` false); an entry other than a
// link is this user's regular file or refused.
std::error_code lookAt(const std::filesystem::path& name, struct stat& st, bool& there) {
    there = false;
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return {errno, std::generic_category()};
    }
    there = true;
    if (S_ISLNK(st.st_mode)) return st.st_uid == ::geteuid() ? std::error_code{} : WriteRefusal::linkOfAnotherUser;
    // A folder has an error of its own, which says more than "not a regular file".
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return WriteRefusal::notARegularFile;
    if (st.st_uid != ::geteuid()) return WriteRefusal::fileOfAnotherUser;
    return {};
}

}  // namespace

const std::error_category& writeRefusalCategory() {
    static const WriteRefusalCategory category;
    return category;
}

std::error_code make_error_code(WriteRefusal refusal) { return {int(refusal), writeRefusalCategory()}; }

namespace {

class ReadRefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "read refusal"; }
    std::string message(int value) const override {
        switch (ReadRefusal(value)) {
            case ReadRefusal::notARegularFile: return "Not a regular file";
            case ReadRefusal::fileOfAnotherUser: return "A file owned by another user";
            case ReadRefusal::tooLarge: return "Larger than such a file can be";
        }
        return "Refused";
    }
};

}  // namespace

const std::error_category& readRefusalCategory() {
    static const ReadRefusalCategory category;
    return category;
}

std::error_code make_error_code(ReadRefusal refusal) { return {int(refusal), readRefusalCategory()}; }

FileContents readRegularFile(const std::filesystem::path& file, std::size_t limit, const ReadRules& rules) {
    sysfs::ReadWatch::reading(file);
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) return {{}, {errno, std::generic_category()}};
    auto done = [fd](std::error_code error, std::string text = {}) {
        ::close(fd);
        return FileContents{std::move(text), error};
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return done({errno, std::generic_category()});
    if (!S_ISREG(st.st_mode)) return done(ReadRefusal::notARegularFile);
    if (rules.owner && st.st_uid != *rules.owner) return done(ReadRefusal::fileOfAnotherUser);
    if (std::uintmax_t(st.st_size) > limit) return done(ReadRefusal::tooLarge);
    // One byte more than allowed tells a file at the limit from one that grew past it meanwhile.
    std::string text(limit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done({errno, std::generic_category()});
        if (n == 0) break;
        used += std::size_t(n);
    }
    if (used > limit) return done(ReadRefusal::tooLarge);
    text.resize(used);
    return done({}, std::move(text));
}

WriteTarget writeTarget(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    fs::path at = file;
    // The kernel's own limit on links in a row: a longer chain cannot be opened either.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        bool there = false;
        if (auto error = lookAt(at, st, there)) return {at, error};
        if (!there || !S_ISLNK(st.st_mode)) return {at, {}};
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return {at, ec};
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return {at, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
}

namespace {

// Looks at the name a rename would replace: a link there now was put there since its chain
// was followed, and is no file to replace.
std::error_code lookAtReplaced(const std::filesystem::path& name, struct stat& st, bool& there) {
    if (auto error = lookAt(name, st, there)) return error;
    if (there && S_ISLNK(st.st_mode)) return WriteRefusal::notARegularFile;
    return {};
}

}  // namespace

std::error_code checkReplaceable(const std::filesystem::path& name) {
    struct stat st {};
    bool there = false;
    return lookAtReplaced(name, st, there);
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
    const WriteTarget to = writeTarget(file);
    if (to.refused) return to.refused;
    const std::filesystem::path& target = to.path;
    std::error_code ec;
    if (makeFolder && !target.parent_path().empty()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return ec;
    struct stat existing {};
    bool replaces = false;
    if (auto refused = lookAtReplaced(target, existing, replaces)) return refused;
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
    // Looked at again: the write and its flush may have taken seconds, and whoever can write
    // into that folder may have put something else under the name meanwhile.
    std::error_code refused;
    if (error == 0) refused = checkReplaceable(target);
    if (error == 0 && !refused && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0 || refused) {
        ::unlink(tmp.c_str());
        return refused ? refused : std::error_code{error, std::generic_category()};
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

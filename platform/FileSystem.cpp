#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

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

class FolderRefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "folder refusal"; }
    std::string message(int value) const override {
        switch (FolderRefusal(value)) {
            case FolderRefusal::ofAnotherUser: return "A folder owned by another user";
            case FolderRefusal::othersMayWrite: return "A folder other users may write";
        }
        return "Refused";
    }
};

}  // namespace

const std::error_category& writeRefusalCategory() {
    static const WriteRefusalCategory category;
    return category;
}

std::error_code make_error_code(WriteRefusal refusal) { return {int(refusal), writeRefusalCategory()}; }

const std::error_category& folderRefusalCategory() {
    static const FolderRefusalCategory category;
    return category;
}

std::error_code make_error_code(FolderRefusal refusal) { return {int(refusal), folderRefusalCategory()}; }

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A descriptor closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Whether `gid` is this user's own group: the user's primary group, named after the user, with
// no one else listed in it (a "user private group", which a umask of 002 leaves writable on
// everything the user makes). Asked of the password and group databases only for a folder
// whose group may write it.
bool isOwnPrivateGroup(gid_t gid, uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> userBuffer(std::size_t(size > 0 ? size : 16384));
    struct passwd pw {};
    struct passwd* user = nullptr;
    if (::getpwuid_r(uid, &pw, userBuffer.data(), userBuffer.size(), &user) != 0 || !user || user->pw_gid != gid)
        return false;
    size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> groupBuffer(std::size_t(size > 0 ? size : 16384));
    struct group gr {};
    struct group* group = nullptr;
    // A group with many members needs more room than the suggested size.
    int error = 0;
    while ((error = ::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group)) == ERANGE &&
           groupBuffer.size() < (1u << 24))
        groupBuffer.resize(groupBuffer.size() * 2);
    if (error != 0 || !group || std::string_view(group->gr_name) != user->pw_name) return false;
    for (char** member = group->gr_mem; member && *member; ++member)
        if (std::string_view(*member) != user->pw_name) return false;
    return true;
}

// Whether the folder open at `fd` has an access ACL beyond its mode bits: its group bits are then
// the mask of what named users and groups may do, and someone else may be among them.
bool hasExtendedAcl(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::getxattr(self, "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
}

// The gate's rule for a folder on the way, open at `fd`.
std::error_code folderRule(const struct stat& st, int fd) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0) return FolderRefusal::ofAnotherUser;
    // Sticky: only a name's owner (and the folder's, who is this user or root) may rename or
    // remove it, so what others may put there is theirs, and refused at the next step.
    if (st.st_mode & S_ISVTX) return {};
    if (st.st_mode & S_IWOTH) return FolderRefusal::othersMayWrite;
    if ((st.st_mode & S_IWGRP) && (!isOwnPrivateGroup(st.st_gid, me) || hasExtendedAcl(fd)))
        return FolderRefusal::othersMayWrite;
    return {};
}

// The target of the link open at `fd` (O_PATH | O_NOFOLLOW).
std::error_code readLink(int fd, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return lastError();
    if (std::size_t(n) >= buffer.size()) return std::make_error_code(std::errc::filename_too_long);
    buffer.resize(std::size_t(n));
    target = std::move(buffer);
    return {};
}

// The names of `path` that lead somewhere ("" and "." lead nowhere).
std::deque<std::string> stepsOf(const std::filesystem::path& path) {
    std::deque<std::string> steps;
    for (const auto& part : path.relative_path())
        if (!part.empty() && part != ".") steps.push_back(part.string());
    return steps;
}

// What the name `entry` in the folder open at `folder` is, for a name that is to be replaced,
// renamed or removed: nothing (`there` false), or this user's regular file; anything else is
// refused. A link here is refused too unless `link` may take it (set when one is there).
std::error_code lookAtEntry(int folder, const std::string& entry, struct stat& st, bool& there, bool* link = nullptr) {
    there = false;
    if (link) *link = false;
    if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return lastError();
    }
    there = true;
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid()) return WriteRefusal::linkOfAnotherUser;
        if (!link) return WriteRefusal::notARegularFile;
        *link = true;
        return {};
    }
    // A folder has an error of its own, which says more than "not a regular file".
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return WriteRefusal::notARegularFile;
    if (st.st_uid != ::geteuid()) return WriteRefusal::fileOfAnotherUser;
    return {};
}

struct Walked {
    Descriptor folder;
    std::filesystem::path path;  // the folder, or the step refused
    std::string name;            // the last name, in `folder`
    std::error_code error;
};

// The walk of the gate. With `lastIsFolder` the last name is a folder on the way like the others
// (made where missing when asked), and `folder` is that folder itself.
Walked walk(const std::filesystem::path& file, const WritableFolder::Options& options, bool lastIsFolder) {
    namespace fs = std::filesystem;
    Walked out;
    std::error_code ec;
    const fs::path absolute = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec) {
        out.error = ec;
        out.path = file;
        return out;
    }
    std::deque<std::string> steps = stepsOf(absolute);
    auto fail = [&](std::error_code error, fs::path at) {
        out.folder.reset();
        out.error = error;
        out.path = std::move(at);
        return std::move(out);
    };
    // Starts again at the root: the walk's beginning, and an absolute link.
    Descriptor at;
    fs::path where;
    auto fromRoot = [&]() -> std::error_code {
        at = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        where = "/";
        struct stat st {};
        if (at.get() < 0 || ::fstat(at.get(), &st) != 0) return lastError();
        return folderRule(st, at.get());
    };
    if (auto error = fromRoot()) return fail(error, "/");
    const uid_t me = ::geteuid();
    int links = 0;
    while (!steps.empty()) {
        const std::string name = steps.front();
        steps.pop_front();
        const bool last = steps.empty() && !lastIsFolder;
        if (last && name != "..") {
            struct stat st {};
            bool there = false;
            bool link = false;
            using LastLink = WritableFolder::Options::LastLink;
            if (auto refused =
                    lookAtEntry(at.get(), name, st, there, options.lastLink == LastLink::refuse ? nullptr : &link))
                return fail(refused, where / name);
            if (link && options.lastLink == LastLink::follow) {
                // This user's own link: the file that changes is where it leads, as the gate
                // allows that too.
                if (++links > 40)
                    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels), where / name);
                Descriptor linkFd(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                std::string target;
                if (linkFd.get() < 0) return fail(lastError(), where / name);
                if (auto error = readLink(linkFd.get(), target)) return fail(error, where / name);
                const auto next = stepsOf(target);
                steps.insert(steps.begin(), next.begin(), next.end());
                if (fs::path(target).is_absolute())
                    if (auto error = fromRoot()) return fail(error, "/");
                if (steps.empty()) return fail(std::make_error_code(std::errc::is_a_directory), where / name);
                continue;
            }
            out.folder = std::move(at);
            out.path = where;
            out.name = name;
            return out;
        }
        if (last) return fail(std::make_error_code(std::errc::is_a_directory), where / name);
        if (name == "..") {
            Descriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat st {};
            if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return fail(lastError(), where.parent_path());
            if (auto refused = folderRule(st, up.get())) return fail(refused, where.parent_path());
            at = std::move(up);
            where = where.parent_path();
            continue;
        }
        Descriptor next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && options.makeMissingFolders) {
            if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return fail(lastError(), where / name);
            next = Descriptor(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0) {
            const std::error_code error = lastError();
            // A folder still missing: the path as it would be made.
            fs::path rest = where / name;
            for (const auto& step : steps) rest /= step;
            return fail(error, error == std::errc::no_such_file_or_directory ? rest : where / name);
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return fail(lastError(), where / name);
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != me && st.st_uid != 0) return fail(WriteRefusal::linkOfAnotherUser, where / name);
            if (++links > 40) return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels), where / name);
            std::string target;
            if (auto error = readLink(next.get(), target)) return fail(error, where / name);
            const auto more = stepsOf(target);
            steps.insert(steps.begin(), more.begin(), more.end());
            if (fs::path(target).is_absolute())
                if (auto error = fromRoot()) return fail(error, "/");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory), where / name);
        if (auto refused = folderRule(st, next.get())) return fail(refused, where / name);
        at = std::move(next);
        where /= name;
    }
    if (!lastIsFolder) return fail(std::make_error_code(std::errc::is_a_directory), where);
    out.folder = std::move(at);
    out.path = where;
    return out;
}

}  // namespace

WritableFolder WritableFolder::reach(const std::filesystem::path& file, Options options) {
    Walked walked = walk(file, options, false);
    WritableFolder out;
    out.fd_ = walked.folder.release();
    out.folder_ = std::move(walked.path);
    out.name_ = std::move(walked.name);
    out.error_ = walked.error;
    return out;
}

WritableFolder::WritableFolder(WritableFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      error_(other.error_) {}

WritableFolder& WritableFolder::operator=(WritableFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        error_ = other.error_;
    }
    return *this;
}

WritableFolder::~WritableFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code WritableFolder::checkReplaceable(const std::string& entry) const {
    if (error_) return error_;
    struct stat st {};
    bool there = false;
    return lookAtEntry(fd_, entry, st, there);
}

std::error_code WritableFolder::rename(const std::string& from, const std::string& to) const {
    if (error_) return error_;
    struct stat st {};
    bool there = false;
    if (auto refused = lookAtEntry(fd_, from, st, there)) return refused;
    if (!there) return std::make_error_code(std::errc::no_such_file_or_directory);
    // Nothing is replaced by a rename: whatever stands under the new name stays.
    if (::fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return lastError();
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return lastError();
    return {};
}

std::error_code WritableFolder::remove(const std::string& entry) const {
    if (error_) return error_;
    struct stat st {};
    bool there = false;
    bool link = false;
    if (auto refused = lookAtEntry(fd_, entry, st, there, &link)) return refused;
    if (!there) return {};
    if (::unlinkat(fd_, entry.c_str(), 0) != 0 && errno != ENOENT) return lastError();
    return {};
}

std::vector<std::string> WritableFolder::entries() const {
    std::vector<std::string> names;
    if (error_) return names;
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

WriteTarget folderWriteTarget(const std::filesystem::path& folder) {
    // A folder missing on the way would be made by this user, and pass.
    const Walked walked = walk(folder, {}, true);
    if (walked.error == std::errc::no_such_file_or_directory) return {walked.path, {}};
    return {walked.path, walked.error};
}

WriteTarget writeTarget(const std::filesystem::path& file) {
    const WritableFolder folder = WritableFolder::reach(file);
    if (folder.error() == std::errc::no_such_file_or_directory) return {folder.folder(), {}};
    if (folder.error()) return {folder.folder(), folder.error()};
    return {folder.file(), {}};
}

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

namespace {

// A name in the folder open at `folder`, beside `target`, that nothing has yet: made with
// O_EXCL, so a file already there (the user's, or a link planted there) is never opened.
// Hidden, and random, so that no one can hold it in advance.
int createTemporaryBeside(int folder, const std::string& target, mode_t mode, std::string& made) {
    // Room for the dot and the suffix within the folder entry's 255 bytes.
    const std::string name = target.substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[8];
        if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return -1;
        char suffix[2 * sizeof bytes + 1];
        for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", bytes[i]);
        made = "." + name + "." + suffix;
        const int fd = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Held while the file is written: removeLeftTemporaries() leaves a file alone that a
        // write (of this program or of another copy of it) still holds.
        if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::error_code writeAtomically(const std::filesystem::path& file, std::string_view contents, mode_t newFileMode,
                                bool makeFolder) {
    sysfs::ReadWatch::writing(file);
    WriteInFlight inFlight(file);
    const WritableFolder to = WritableFolder::reach(file, {.makeMissingFolders = makeFolder});
    if (to.error()) return to.error();
    const int folder = to.descriptor();
    struct stat existing {};
    bool replaces = false;
    if (auto refused = lookAtEntry(folder, to.name(), existing, replaces)) return refused;
    std::string tmp;
    // A new file: the kernel narrows the mode by the umask and the folder's default ACL.
    const int fd = createTemporaryBeside(folder, to.name(), replaces ? 0600 : newFileMode, tmp);
    if (fd < 0) return lastError();
    inFlight.temporary(to.folder() / tmp);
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
    // Looked at again: the write and its flush may have taken seconds, and the user (or another
    // program of theirs) may have put something else under the name meanwhile.
    std::error_code refused;
    if (error == 0) refused = to.checkReplaceable(to.name());
    if (error == 0 && !refused && ::renameat(folder, tmp.c_str(), folder, to.name().c_str()) != 0) error = errno;
    if (error != 0 || refused) {
        ::unlinkat(folder, tmp.c_str(), 0);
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

#include "platform/AppendOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/WritesInFlight.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {

bool appendLine(const std::filesystem::path& path, std::string_view line, mode_t createMode) {
    sysfs::ReadWatch::writing(path);
    WriteInFlight inFlight(path);
    // Through the write gate, whose folder is where the file is opened: a link at the name is
    // refused there, as it is below by O_NOFOLLOW.
    const WritableFolder folder = WritableFolder::reach(
        path, {.makeMissingFolders = true, .lastLink = WritableFolder::Options::LastLink::refuse});
    if (folder.error()) return false;

    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(folder.descriptor(), folder.name().c_str(), flags);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder.descriptor(), folder.name().c_str(), flags | O_CREAT | O_EXCL, createMode);
        created = fd >= 0;
    }
    if (fd < 0) return false;
    struct stat st {};
    // Only this user's own log: a file of another owner in its place (root over a user's
    // folder) gets no line of this user's.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    if (created) ::fchmod(fd, createMode);
    inFlight.stage("appending");
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    return done == line.size();
}

}  // namespace vtl

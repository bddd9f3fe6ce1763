#include "platform/linux/ProcFile.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/linux/SysFs.h"

namespace vtl {

ProcFile::~ProcFile() { close(); }

void ProcFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ProcFile::read(std::string& buffer, std::size_t limit) {
    if (fd_ < 0) {
        fd_ = sysfs::openRegularFile(path_);
        if (fd_ < 0) return false;
        struct statfs fs {};
        keep_ = ::fstatfs(fd_, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    }
    const bool ok = sysfs::readFromStart(fd_, buffer, limit);
    // A kept descriptor that fails (its device went away) is opened anew next time.
    if (!keep_ || !ok) close();
    return ok;
}

}  // namespace vtl

/*
 * Checks the socket's folder, making it when missing, before touching the lock file; then opens
 * `<socket>.lock` and takes a non-blocking exclusive flock on it. Each refusal returns a
 * ListenerLock with no descriptor and its reason in error, and only a lock that another process
 * holds sets heldByAnother. Moves and release hand the descriptor over and leave -1 behind, so the
 * destructor of the object left behind closes nothing.
 */
#include "platform/xpc/ListenerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vtl::xpc {

ListenerLock ListenerLock::take(const std::filesystem::path& socketPath) {
    ListenerLock out;
    auto dir = socketPath.parent_path();
    if (dir.empty()) dir = ".";
    struct stat st {};
    // lstat, so a symlink at the folder's path is judged as a link: it fails the directory check
    // and is never followed.
    if (::lstat(dir.c_str(), &st) != 0) {
        // Only a missing folder is made, and it is looked at again after mkdir so the checks below
        // see its real mode and owner.
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0755) != 0 || ::lstat(dir.c_str(), &st) != 0) {
            out.error_ = "cannot create socket folder " + dir.string() + ": " + std::strerror(errno);
            return out;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        out.error_ = "socket folder is not a directory: " + dir.string();
        return out;
    }
    if (st.st_mode & (S_IWOTH | S_IWGRP)) {
        out.error_ = "socket folder is writable by its group or others: " + dir.string();
        return out;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        out.error_ = "socket folder has a foreign owner: " + dir.string();
        return out;
    }
    // The lock file stays: removing it would let two holders lock two different files.
    const std::string lockPath = socketPath.string() + ".lock";
    // O_NOFOLLOW refuses a symlink planted at the lock path; the 0600 mode applies only when the
    // file is created.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        out.error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
        return out;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lock);
        out.heldByAnother_ = err == EWOULDBLOCK;
        out.error_ = out.heldByAnother_ ? "another process is already listening on " + socketPath.string()
                                        : "cannot lock " + lockPath + ": " + std::strerror(err);
        return out;
    }
    out.fd_ = lock;
    return out;
}

ListenerLock::ListenerLock(ListenerLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), heldByAnother_(other.heldByAnother_), error_(std::move(other.error_)) {}

ListenerLock& ListenerLock::operator=(ListenerLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        heldByAnother_ = other.heldByAnother_;
        error_ = std::move(other.error_);
    }
    return *this;
}

ListenerLock::~ListenerLock() {
    if (fd_ >= 0) ::close(fd_);
}

int ListenerLock::release() { return std::exchange(fd_, -1); }

}  // namespace vtl::xpc

#pragma once
// The lock a listener holds beside its socket ("<socket>.lock") for as long as it serves, let
// go by the kernel however its holder ends. Whoever acts for the service without serving it
// takes the same lock first, so that it never acts behind the back of a listener that serves.
#include <filesystem>
#include <string>

namespace vtl::xpc {

class ListenerLock {
  public:
    // Takes the lock of the socket at `socketPath` without waiting. The socket's folder is made
    // when missing, and must be a folder of root or this user that no one else may write:
    // whoever may write it may replace the socket and the lock.
    static ListenerLock take(const std::filesystem::path& socketPath);

    ListenerLock(ListenerLock&& other) noexcept;
    ListenerLock& operator=(ListenerLock&& other) noexcept;
    ListenerLock(const ListenerLock&) = delete;
    ListenerLock& operator=(const ListenerLock&) = delete;
    ~ListenerLock();

    bool held() const { return fd_ >= 0; }
    // Not held because another process holds it.
    bool heldByAnother() const { return heldByAnother_; }
    // Why it is not held.
    const std::string& error() const { return error_; }
    // The lock's descriptor, for a holder that keeps it as long as it lives; closing it lets go.
    int release();

  private:
    ListenerLock() = default;

    int fd_ = -1;
    bool heldByAnother_ = false;
    std::string error_;
};

}  // namespace vtl::xpc

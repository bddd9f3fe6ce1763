/*
 * Holds one watch for the whole process: a thread id and a callback, set by watch and cleared by
 * stop. reading, writing and readingDescriptor first check the atomics without a lock, so threads
 * that are not watched pay only those loads. On the watched thread, the watcher is called under
 * the mutex, which also keeps stop from resetting it during a call.
 */
#include "platform/linux/ReadWatch.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace vtl::sysfs {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::thread::id> watched;
std::mutex mutex;
std::optional<ReadWatch::Watcher> watcher;

}  // namespace

void ReadWatch::watch(std::thread::id thread, Watcher w) {
    std::lock_guard lock(mutex);
    watcher = std::move(w);
    watched.store(thread, std::memory_order_relaxed);
    watching.store(true, std::memory_order_relaxed);
}

void ReadWatch::stop() {
    std::lock_guard lock(mutex);
    watching.store(false, std::memory_order_relaxed);
    watcher.reset();
}

void ReadWatch::reading(const std::filesystem::path& path) {
    if (!watching.load(std::memory_order_relaxed) || std::this_thread::get_id() != watched.load()) return;
    std::lock_guard lock(mutex);
    // The watcher is checked again under the lock, because stop may have reset it after the flag
    // was tested.
    if (watcher) (*watcher)(path.string());
}

void ReadWatch::writing(const std::filesystem::path& path) {
    if (!watching.load(std::memory_order_relaxed) || std::this_thread::get_id() != watched.load()) return;
    // A write goes through reading with a "write " prefix, so the watcher receives one stream of
    // paths.
    reading("write " + path.string());
}

void ReadWatch::readingDescriptor(int fd) {
    if (!watching.load(std::memory_order_relaxed) || std::this_thread::get_id() != watched.load()) return;
    // A kept descriptor is named by the link the kernel keeps for it.
    char name[4096];
    // readlink does not end the name with a null character, so n gives its length. If readlink
    // fails, the report falls back to "descriptor N".
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
    reading(n > 0 ? std::string(name, std::size_t(n)) : "descriptor " + std::to_string(fd));
}

}  // namespace vtl::sysfs

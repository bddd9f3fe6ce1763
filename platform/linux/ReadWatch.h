#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace vtl::sysfs {

// The GUI thread must never read a file: its event loop would wait on the driver or bus behind
// it. The readers of /proc and /sys tell this watch before each open, read or listing; while a
// thread is watched (the tests watch their GUI thread after start-up), such a read on it is
// reported to the watcher, with the file's path. The read itself goes on as always. Unwatched,
// a read costs one relaxed load.
class ReadWatch {
  public:
    using Watcher = std::function<void(const std::string& path)>;
    static void watch(std::thread::id thread, Watcher watcher);
    static void stop();

    // Called by the readers.
    static void reading(const std::filesystem::path& path);
    static void readingDescriptor(int fd);
};

}  // namespace vtl::sysfs

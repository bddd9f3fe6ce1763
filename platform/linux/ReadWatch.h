#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace vtl::sysfs {

// The GUI thread must never read or write a file: its event loop would wait on the driver or
// bus behind it, or on the disk (a save's fsync on a slow home folder). The readers of /proc and
// /sys tell this watch before each open, read or listing, and the writers of files (the atomic
// write, the settings store) before each write; while a thread is watched (the tests watch their
// GUI thread after start-up), such an access on it is reported to the watcher, with the file's
// path (a write as "write <path>"). The access itself goes on as always. Unwatched, it costs one
// relaxed load.
class ReadWatch {
  public:
    using Watcher = std::function<void(const std::string& path)>;
    static void watch(std::thread::id thread, Watcher watcher);
    static void stop();

    // Called by the readers.
    static void reading(const std::filesystem::path& path);
    static void readingDescriptor(int fd);
    // Called by the writers.
    static void writing(const std::filesystem::path& path);
};

}  // namespace vtl::sysfs

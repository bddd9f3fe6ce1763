#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtl {

// The kernel's view of the running processes: the process table, what one process says of
// itself, and the priority of its threads. Safe to call from any thread.
class ProcessInfo {
  public:
    // One process as far as it could be read. A process that ends while it is read, or a
    // detail the kernel keeps from this user, leaves the rest of the record empty.
    struct Record {
        std::int32_t pid = 0;
        // The program's name as raw bytes (any byte but NUL); may be empty. Where the kernel
        // cut the name the process gave itself, the program's full name when it can be told.
        std::string name;
        // The executable's path as raw bytes; absent for other users' processes, kernel
        // threads and processes that ended.
        std::optional<std::string> executablePath;
        std::optional<std::uint32_t> uid;  // effective
        // Clock ticks after boot; with the pid it tells a process from a later one that got
        // the same pid.
        std::optional<std::uint64_t> startTime;
        // User plus system time, in clock ticks.
        std::optional<std::uint64_t> cpuTicks;
        std::uint64_t residentBytes = 0;
        int threadCount = 0;
        std::int32_t nice = 0;
        // A thread of the kernel itself, no program: nobody can quit it or usefully renice it.
        bool isKernelThread = false;
    };

    virtual ~ProcessInfo() = default;

    // The unit of `startTime` and `cpuTicks`.
    virtual long clockTicksPerSecond() const = 0;
    // Every process id, in the kernel's order, into `out` (its capacity is reused); false
    // when the table cannot be read.
    virtual bool processIds(std::vector<std::int32_t>& out) = 0;
    // What can be read of one process now.
    virtual Record read(std::int32_t pid) = 0;
    // The ids of the process's threads (priorities belong to threads), ascending; nothing
    // when the process has ended.
    virtual std::optional<std::vector<std::int32_t>> threadIds(std::int32_t pid) = 0;
    // Sets one thread's nice value: 0, or the errno of the failure.
    virtual int setThreadNice(std::int32_t tid, int nice) = 0;
};

}  // namespace vtl

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Models/MemoryStats.h"
#include "Models/ProcessSnapshot.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/SelfAnchor.h"
#include "platform/observe/Cancellable.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
class MemoryMonitor;
class ProcessManager;

// Keeps a short log of the memory-pressure transitions the memory monitor reports, gives this
// program's free heap back to the system (by hand, or on rising pressure when asked to), and
// suggests which of the user's processes to quit to free memory. Main thread only; the heap
// is given back on a worker, which reads this process's size from /proc.
class MemoryPressureService {
  public:
    struct Event {
        std::string id;  // a random UUID
        WallTime timestamp;
        MemoryStats::Pressure from = MemoryStats::Pressure::normal;
        MemoryStats::Pressure to = MemoryStats::Pressure::normal;
        double usedFraction = 0;  // memory in use at that moment, 0...1
        bool operator==(const Event&) const = default;
    };
    static constexpr std::size_t kMaximumEvents = 64;

    // Returns free heap to the system and tells how many bytes that gave back.
    using Relief = std::function<std::uint64_t()>;

    MemoryPressureService(Runtime& rt, Platform& platform);
    // `relief` stands in for the allocator in tests.
    MemoryPressureService(Runtime& rt, Relief relief);
    ~MemoryPressureService();
    MemoryPressureService(const MemoryPressureService&) = delete;
    MemoryPressureService& operator=(const MemoryPressureService&) = delete;

    // Newest first, at most 64.
    Published<std::vector<Event>> events;
    Published<std::optional<WallTime>> lastReliefAt;
    Published<std::int64_t> lastReliefBytesFreed{0};
    Published<bool> autoRelieveOnPressure{false};

    // (Re)binds the service to the monitor whose pressure it follows and the manager whose
    // list it suggests from, starting from the monitor's current level without an event.
    // Both must outlive the service or a later attach; either may be null.
    void attach(MemoryMonitor* memory, ProcessManager* processes);

    // Gives this process's free heap back to the system on a worker; lastReliefAt and
    // lastReliefBytesFreed (the bytes its resident size shrank) follow on the main thread.
    void relieveOwnProcess();

    // The user's own processes that hold the most memory, largest first, at most `limit`:
    // never the system's processes nor those the desktop session needs to live (the shell,
    // compositor, X server, audio, session bus and portals).
    std::vector<ProcessSnapshot> suggestedCleanupTargets(std::size_t limit) const;

    // Whether a process is part of the user's desktop session.
    static bool isDesktopSessionProcess(const ProcessSnapshot& process);

  private:
    void handlePressureChange(MemoryStats::Pressure level);

    Executor& main_;
    WorkerPool& workers_;
    const Clock& clock_;
    Logger log_;
    Relief relief_;
    MemoryMonitor* memory_ = nullptr;
    ProcessManager* processes_ = nullptr;
    Cancellable pressureSubscription_;
    MemoryStats::Pressure lastSeenPressure_ = MemoryStats::Pressure::normal;
    SelfAnchor<MemoryPressureService> self_{this};
};

}  // namespace vtl

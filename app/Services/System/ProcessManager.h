#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Models/ProcessSnapshot.h"
#include "Services/System/ProcessManagerError.h"
#include "Services/System/ProcessSamplingEngine.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"
#include "platform/Runtime.h"
#include "platform/TextCollator.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// The list of running processes with their CPU share, memory, threads and priority, and the
// priority change of the user's own processes. Main thread only; the passes run on the
// engine's queue.
class ProcessManager {
  public:
    // The highest nice value the kernel knows.
    static constexpr std::int32_t kMaximumNice = 19;

    ProcessManager(Runtime& rt, Platform& platform);
    // Names in the order of `collator` (ASCII letters folded without one).
    ProcessManager(Runtime& rt, ProcessInfo& info, const TextCollator* collator = nullptr);

    // Highest CPU share first; equal shares by name in the user's locale regardless of case,
    // then in the kernel's order. Empty until the first pass and after a pass that could not read the table.
    Published<std::vector<ProcessSnapshot>> processes;
    Published<bool> isLoading{false};
    // When the list shown was read, on the continuous clock: its age is what passed, whatever
    // the wall clock did.
    Published<std::optional<TimePoint>> lastRefresh;

    // One pass, published when it is done. Calls may overlap (the page, the context menu and
    // the coordinator each start some): the passes run one after another and each publishes
    // its own list.
    Task<void> refresh();

    // Gives every thread of the snapshot's process the nice value `nice` and returns the
    // list's updated entry (the snapshot as given when the list does not hold it). Raises
    // ProcessManagerError: notModifiable when the process is not the user's to change,
    // invalidNice outside 0...19, systemCallFailed when the kernel refuses (ESRCH when the
    // process has ended, also when its pid now names a later process); on these the list is
    // unchanged. partiallyApplied when the kernel refused a thread after others had changed;
    // the list's entry then shows the priority the process has now. The process's files are
    // read and its threads changed on the engine's queue; the list changes on the main thread.
    Task<ProcessSnapshot> renice(ProcessSnapshot snapshot, std::int32_t nice);

    ProcessSamplingEngine& engine() { return engine_; }

    // The list's order: CPU share descending, then name ascending in the order of `collator`
    // (the user's locale, case ignored); stable.
    static void sortForDisplay(std::vector<ProcessSnapshot>& list,
                               const TextCollator& collator = asciiFoldingCollator());

  private:
    // A change refused part-way, and the priority the process has since (when it is still the
    // same process).
    struct PartlyApplied {
        ProcessManagerError error;
        std::optional<std::int32_t> niceNow;
    };
    // The kernel's side of a change, on the engine's queue: raises as renice does, except for
    // a change refused part-way, which it returns.
    static std::optional<PartlyApplied> applyNice(ProcessInfo& info, const Logger& log, const ProcessSnapshot& snapshot,
                                                  std::int32_t nice);
    // The listed entry of the snapshot's process with `nice`, one change notification when it
    // differs; nothing when the list does not hold the process.
    std::optional<ProcessSnapshot> setListedNice(const ProcessSnapshot& snapshot, std::int32_t nice);

    ProcessInfo& info_;
    const TextCollator& collator_;
    const Clock& clock_;
    Logger log_;
    ProcessSamplingEngine engine_;
};

}  // namespace vtl

/*
 * Keeps the published process list and changes process priorities. refresh runs a snapshot on the
 * sampling engine's queue, sorts it with sortForDisplay, and publishes it with the time it was
 * read. renice validates the request on the calling side, then runs applyNice on the same queue.
 * applyNice confirms that the pid still names the snapshot's process and the same owner, then sets
 * each thread's nice value. setListedNice then writes the new value into the matching listed
 * entry.
 */
#include "Services/System/ProcessManager.h"

#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Platform.h"

namespace vtl {

ProcessManager::ProcessManager(Runtime& rt, Platform& platform)
    : ProcessManager(rt, *platform.processes, platform.collator.get()) {}

ProcessManager::ProcessManager(Runtime& rt, ProcessInfo& info, const TextCollator* collator)
    : info_(info),
      collator_(collator ? *collator : asciiFoldingCollator()),
      clock_(rt.clock),
      log_(rt.log.category("ProcessManager")),
      engine_(rt, info) {}

// The order is by CPU share descending, with the collator's rank for each name breaking ties. The
// list is then rearranged in place.
void ProcessManager::sortForDisplay(std::vector<ProcessSnapshot>& list, const TextCollator& collator) {
    std::vector<std::string_view> names;
    names.reserve(list.size());
    for (const auto& p : list) names.push_back(p.name);
    std::vector<std::uint32_t> ranks;
    collator.rank(names, ranks);
    struct Keyed {
        double share;
        std::uint32_t name;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys.push_back({list[i].cpuPercent, ranks[i], i});
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.share != b.share) return a.share > b.share;
        return a.name < b.name;
    });
    // Into that order in place, one cycle of the permutation at a time.
    std::vector<bool> placed(list.size());
    // keys[at].index is where slot at's element comes from. For indices 2, 0, 1, slot 0 is held,
    // slot 0 takes old 2, slot 2 takes old 1, and slot 1 gets the held value.
    for (std::size_t start = 0; start < list.size(); ++start) {
        if (placed[start]) continue;
        ProcessSnapshot held = std::move(list[start]);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = keys[at].index;
            if (from == start) break;
            list[at] = std::move(list[from]);
            at = from;
        }
        list[at] = std::move(held);
    }
}

// isLoading stays true until the list is published. Pointers are captured so the queued work does
// not copy the engine or collator.
Task<void> ProcessManager::refresh() {
    isLoading.set(true);
    ProcessSamplingEngine* engine = &engine_;
    const TextCollator* collator = &collator_;
    const Clock* clock = &clock_;
    struct Pass {
        std::vector<ProcessSnapshot> list;
        TimePoint readAt;
    };
    auto pass = co_await engine_.queue().run([engine, collator, clock] {
        // The read time is taken on the queue beside the snapshot, not when the result arrives.
        Pass p{engine->snapshot(), clock->continuousNow()};
        sortForDisplay(p.list, *collator);
        return p;
    });
    processes.send(std::move(pass.list));
    // The list's age is that of its read, also when it comes back late.
    lastRefresh.set(pass.readAt);
    isLoading.set(false);
}

Task<ProcessSnapshot> ProcessManager::renice(ProcessSnapshot snapshot, std::int32_t nice) {
    // Both checks throw before any work is queued. Nice values from 0 to kMaximumNice are
    // accepted, so negative values are always rejected.
    if (!snapshot.isModifiable()) {
        log_.error("renice rejected: pid={} not modifiable", snapshot.pid);
        throw ProcessManagerError::notModifiable();
    }
    if (nice < 0 || nice > kMaximumNice) throw ProcessManagerError::invalidNice(nice);
    // The process's files and one system call per thread: on the queue, off the GUI thread.
    ProcessInfo* info = &info_;
    const Logger* log = &log_;
    // The frame holds the snapshot while the queue's work runs.
    const ProcessSnapshot* asked = &snapshot;
    const auto partly =
        co_await engine_.queue().run([info, log, asked, nice] { return applyNice(*info, *log, *asked, nice); });
    if (partly) {
        // Some threads did change: the list shows the priority the process has now.
        if (partly->niceNow) setListedNice(snapshot, *partly->niceNow);
        throw partly->error;
    }
    // If the process is no longer listed, the snapshot passed in is returned with its old nice
    // value.
    co_return setListedNice(snapshot, nice).value_or(snapshot);
}

std::optional<ProcessManager::PartlyApplied> ProcessManager::applyNice(ProcessInfo& info, const Logger& log,
                                                                       const ProcessSnapshot& snapshot,
                                                                       std::int32_t nice) {
    const std::int32_t pid = snapshot.pid;
    // The pid may have been passed on since the list was read: change nothing unless it still
    // names the same process. A free pid, or one that names a later process, means the
    // process asked about has ended.
    const ProcessInfo::Record current = info.read(pid);
    auto threads = info.threadIds(pid);
    // A missing or different start time, or no threads, is reported as ESRCH.
    if (!current.startTime || current.startTime != snapshot.startTime || !threads || threads->empty()) {
        log.error("renice rejected: pid={} has ended", pid);
        throw ProcessManagerError::systemCallFailed(ESRCH);
    }
    if (!current.uid || *current.uid != snapshot.uid) {
        log.error("renice rejected: pid={} not modifiable", pid);
        throw ProcessManagerError::notModifiable();
    }

    std::vector<std::int32_t> changed;
    std::size_t ended = 0;
    for (const std::int32_t tid : *threads) {
        const int error = info.setThreadNice(tid, nice);
        // Threads that vanish are counted and skipped. If only vanished threads remain, the check
        // after the loop reports ESRCH.
        if (error == ESRCH) {  // the thread ended meanwhile
            ++ended;
            continue;
        }
        if (error != 0) {
            log.error("setpriority({}, {}) failed: errno={}", pid, nice, error);
            // A failure before any thread changed throws that error outright. A later failure
            // returns a partial result instead.
            if (changed.empty()) throw ProcessManagerError::systemCallFailed(error);
            log.error("renice of pid={} stopped: threads {} already at nice={}", pid, fmt::join(changed, ", "), nice);
            const ProcessInfo::Record after = info.read(pid);
            return PartlyApplied{
                ProcessManagerError::partiallyApplied(error, changed.size(), threads->size() - ended),
                after.startTime == snapshot.startTime ? std::optional<std::int32_t>(after.nice) : std::nullopt};
        }
        changed.push_back(tid);
    }
    if (changed.empty()) {
        log.error("renice rejected: pid={} has ended", pid);
        throw ProcessManagerError::systemCallFailed(ESRCH);
    }
    log.info("renice succeeded: pid={} nice={}", pid, nice);
    return std::nullopt;
}

std::optional<ProcessSnapshot> ProcessManager::setListedNice(const ProcessSnapshot& snapshot, std::int32_t nice) {
    const std::int32_t pid = snapshot.pid;
    const auto& list = processes.value();
    // The match needs both pid and start time, so a reused pid's entry is not touched.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ProcessSnapshot& p) { return p.pid == pid && p.startTime == snapshot.startTime; });
    if (it == list.end()) return std::nullopt;
    const auto index = std::size_t(it - list.begin());
    ProcessSnapshot updated;
    // The change and the copy returned both come from the entry inside the published list.
    processes.modify([&](std::vector<ProcessSnapshot>& l) {
        l[index].nice = nice;
        updated = l[index];
    });
    return updated;
}

}  // namespace vtl

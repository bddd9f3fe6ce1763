/*
 * Reads each listed process's record through ProcessInfo once per pass and turns it into a
 * ProcessSnapshot, with names and paths made valid UTF-8. CPU shares come from tick differences
 * against a baseline, a pid-sorted list holding each process's start time, ticks and share from
 * the last pass that set one. baselineOf searches that list, and snapshot both reads it and, on a
 * new-baseline pass, replaces it; the header asks for calls on the engine's queue.
 */
#include "Services/System/ProcessSamplingEngine.h"

#include <algorithm>

namespace vtl {

namespace {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
std::size_t validSequenceLength(std::string_view s) {
    // Precondition: `s` is non-empty; decodeUTF8 only calls this inside its non-empty loop.
    const auto b0 = static_cast<unsigned char>(s[0]);
    // Checks byte i against [lo, hi]; the default range is any continuation byte, and an index
    // past the end fails, so a truncated sequence gives 0.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && static_cast<unsigned char>(s[i]) >= lo && static_cast<unsigned char>(s[i]) <= hi;
    };
    if (b0 < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so they fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
    // F0 needs a second byte of at least 90 so there are no overlong forms; F4 below allows at
    // most 8F so nothing passes U+10FFFF.
    if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Trailing slashes go first: "/opt/app/tool/" gives "tool", a path without a slash comes back
// whole, and "/" gives an empty name.
std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProcessSamplingEngine::ProcessSamplingEngine(Runtime& rt, ProcessInfo& info)
    : info_(info),
      clock_(rt.clock),
      log_(rt.log.category("ProcessSamplingEngine")),
      queue_(rt.workers, rt.main, "ProcessSamplingEngine") {}

std::string ProcessSamplingEngine::takeUTF8(std::string&& bytes) {
    // All-ASCII input is moved out as it stands; anything else is decoded into a new string.
    if (isASCII(bytes)) return std::move(bytes);
    return decodeUTF8(std::string_view(bytes));
}

std::string ProcessSamplingEngine::decodeUTF8(std::string_view bytes) {
    if (isASCII(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        const std::size_t n = validSequenceLength(bytes);
        // A bad byte is replaced on its own and decoding resumes at the next byte: C3 followed by
        // '(' gives the replacement character, then '('.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

const ProcessSamplingEngine::Baseline* ProcessSamplingEngine::baselineOf(std::int32_t pid,
                                                                         std::uint64_t startTime) const {
    // The binary search relies on baseline_ being sorted by pid, which snapshot ensures before
    // storing it.
    auto it = std::lower_bound(baseline_.begin(), baseline_.end(), pid,
                               [](const Baseline& b, std::int32_t p) { return b.pid < p; });
    if (it == baseline_.end() || it->pid != pid || it->startTime != startTime) return nullptr;
    return &*it;
}

std::vector<ProcessSnapshot> ProcessSamplingEngine::snapshot() {
    const TimePoint now = clock_.continuousNow();
    // On failure the baseline is left as it was and the pass lists nothing.
    if (!info_.processIds(pids_)) {
        log_.error("/proc returned no process list");
        return {};
    }
    const double elapsed = baselineAt_ ? toSeconds(now - *baselineAt_) : 0;
    // Example: passes at 0 s, 0.4 s and 1.2 s; the first and third set a baseline, the second
    // repeats the first's shares, and the third measures over 1.2 s.
    const bool newBaseline = !baselineAt_ || elapsed >= kMinimumShareInterval;
    const double ticksPerSecond = double(info_.clockTicksPerSecond());

    std::vector<Baseline> next;
    if (newBaseline) next.reserve(pids_.size());
    std::vector<ProcessSnapshot> list;
    list.reserve(pids_.size());
    for (const std::int32_t pid : pids_) {
        ProcessInfo::Record r = info_.read(pid);
        ProcessSnapshot s;
        s.pid = pid;
        if (r.executablePath) s.executablePath = takeUTF8(std::move(*r.executablePath));
        s.name = takeUTF8(std::move(r.name));
        if (s.name.empty() && s.executablePath) s.name = std::string(lastPathComponent(*s.executablePath));
        s.uid = r.uid.value_or(0);
        s.residentMemoryBytes = r.residentBytes;
        s.threadCount = r.threadCount;
        s.nice = r.nice;
        s.startTime = r.startTime;
        s.isKernelThread = r.isKernelThread;
        // A process without CPU ticks or a start time keeps the snapshot's default share and
        // leaves the baseline, so it starts over when next readable.
        if (r.cpuTicks && r.startTime) {
            // A pid seen before with another start time is a new process: it starts over.
            const Baseline* before = baselineOf(pid, *r.startTime);
            if (!newBaseline) {
                s.cpuPercent = before ? before->share : 0;
            } else {
                // Example: 50 more ticks at 100 ticks per second over 0.5 s gives 1.0. Ticks that
                // went down are skipped rather than wrapping the unsigned difference.
                if (before && baselineAt_ && *r.cpuTicks >= before->cpuTicks)
                    s.cpuPercent = double(*r.cpuTicks - before->cpuTicks) / ticksPerSecond / elapsed;
                next.push_back({pid, *r.startTime, *r.cpuTicks, s.cpuPercent});
            }
        }
        list.push_back(std::move(s));
    }
    if (newBaseline) {
        // Sorting happens only when the pids came out of order.
        if (!std::is_sorted(next.begin(), next.end(),
                            [](const Baseline& a, const Baseline& b) { return a.pid < b.pid; }))
            std::sort(next.begin(), next.end(), [](const Baseline& a, const Baseline& b) { return a.pid < b.pid; });
        baseline_ = std::move(next);
        baselineAt_ = now;
    }
    return list;
}

}  // namespace vtl

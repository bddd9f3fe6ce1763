#include "platform/linux/LinuxMemoryPressureSource.h"

#include <charconv>
#include <memory>
#include <string>

#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// Thresholds (percent of wall time over the last 10 s, and fractions of MemTotal):
// - "some" stall >= 10 %: at least one task waited on reclaim or refaults for a tenth of the
//   time; the user starts to notice sluggishness -> warning.
// - "full" stall >= 5 %: every runnable task was stalled at once for that share of the time;
//   the machine is thrashing -> critical.
// - MemAvailable below 10 % / 5 % of MemTotal: little headroom is left before reclaim stalls
//   begin (or before the OOM killer acts on a machine without swap), even while the stall
//   averages are still low -> warning / critical.
// The worse of the two judgements wins.
constexpr double kSomeWarningPercent = 10.0;
constexpr double kFullCriticalPercent = 5.0;
constexpr double kAvailableWarningFraction = 0.10;
constexpr double kAvailableCriticalFraction = 0.05;

std::optional<double> psiAvg10(std::string_view text, std::string_view kind) {
    std::optional<double> found;
    sysfs::forEachLine(text, [&](std::string_view line) {
        if (!line.starts_with(kind) || line.size() <= kind.size() || line[kind.size()] != ' ') return true;
        if (auto at = line.find("avg10="); at != std::string_view::npos) {
            double v = 0;
            auto [q, ec] = std::from_chars(line.data() + at + 6, line.data() + line.size(), v);
            if (ec == std::errc()) found = v;
        }
        return false;
    });
    return found;
}

int rank(MemoryPressureSource::Event e) {
    return e == MemoryPressureSource::critical ? 2 : e == MemoryPressureSource::warning ? 1 : 0;
}

struct PollState {
    PollState(Runtime& rt, const std::filesystem::path& psiPath, std::shared_ptr<LinuxMeminfo> mem,
              MemoryPressureSource::Handler h)
        : main(rt.main),
          handler(std::move(h)),
          sampler(rt.workers, rt.main, rt.clock),
          psi(psiPath),
          meminfo(std::move(mem)) {}

    Executor& main;
    MemoryPressureSource::Handler handler;
    // Main thread only.
    bool cancelled = false;
    TimerId timer = 0;
    MemoryPressureSource::Event delivered = MemoryPressureSource::normal;
    SourceSampler sampler;
    // The reads' own: touched by one read at a time.
    ProcFile psi;
    std::shared_ptr<LinuxMeminfo> meminfo;

    // While the ticks sample memory, their reading of /proc/meminfo serves here too (at any
    // pace of a tick a second or faster it is never older than half the interval).
    MemoryPressureSource::Event read() {
        return LinuxMemoryPressureSource::classify(psi.read(4096),
                                                   meminfo->read(LinuxMemoryPressureSource::kPollInterval / 2));
    }
};

void schedule(const std::shared_ptr<PollState>& st, Duration delay);

// The files are read on a worker: a pressure file that blocks must not hold the main loop. A
// poll that finds the previous read still out skips its turn.
Task<void> poll(std::shared_ptr<PollState> st) {
    if (st->cancelled) co_return;
    schedule(st, LinuxMemoryPressureSource::kPollInterval);
    PollState* s = st.get();
    auto level = co_await st->sampler.read([s] { return s->read(); });
    if (!level || st->cancelled || *level == st->delivered) co_return;
    st->delivered = *level;
    st->handler(*level);
}

void schedule(const std::shared_ptr<PollState>& st, Duration delay) {
    if (st->cancelled) return;
    std::weak_ptr<PollState> weak = st;
    st->timer = st->main.postAfter(delay, [weak] {
        if (auto s = weak.lock()) poll(s);
    });
}

}  // namespace

LinuxMemoryPressureSource::LinuxMemoryPressureSource(Runtime& rt, std::filesystem::path root,
                                                     std::shared_ptr<LinuxMeminfo> meminfo)
    : rt_(rt),
      psiPath_(sysfs::under(root, "/proc/pressure/memory")),
      meminfo_(meminfo ? std::move(meminfo)
                       : std::make_shared<LinuxMeminfo>(sysfs::under(root, "/proc/meminfo"), &rt.clock)) {}

MemoryPressureSource::Event LinuxMemoryPressureSource::classify(std::optional<std::string_view> psi,
                                                                const std::optional<LinuxMeminfo::Values>& meminfo) {
    Event byStall = normal;
    if (psi) {
        auto some = psiAvg10(*psi, "some");
        auto full = psiAvg10(*psi, "full");
        if (full && *full >= kFullCriticalPercent)
            byStall = critical;
        else if (some && *some >= kSomeWarningPercent)
            byStall = warning;
    }
    Event byHeadroom = normal;
    if (meminfo) {
        const auto& total = meminfo->memTotal;
        const auto& available = meminfo->memAvailable;
        if (total && available && *total > 0) {
            double fraction = double(*available) / double(*total);
            if (fraction < kAvailableCriticalFraction)
                byHeadroom = critical;
            else if (fraction < kAvailableWarningFraction)
                byHeadroom = warning;
        }
    }
    return rank(byStall) >= rank(byHeadroom) ? byStall : byHeadroom;
}

Cancellable LinuxMemoryPressureSource::start(Handler handler) {
    auto st = std::make_shared<PollState>(rt_, psiPath_, meminfo_, std::move(handler));
    // The first reading on the next turn of the loop (never inside start()), then every interval.
    st->main.post([st] { poll(st); });
    return Cancellable([st] {
        st->cancelled = true;
        st->main.cancel(st->timer);
    });
}

}  // namespace vtl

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
          clock(rt.clock),
          handler(std::move(h)),
          sampler(rt.workers, rt.main, rt.clock),
          psi(psiPath),
          meminfo(std::move(mem)) {}

    Executor& main;
    const Clock& clock;
    MemoryPressureSource::Handler handler;
    // Main thread only.
    bool cancelled = false;
    TimerId timer = 0;
    TimePoint lastPoll{};
    // The timer waits one leeway past the due time, for a reader to take the poll along.
    bool leeway = false;
    // A poll taken along by a reader is out; the own timer's poll skips its turn meanwhile.
    bool rideOut = false;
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

    void deliver(MemoryPressureSource::Event level) {
        if (cancelled || level == delivered) return;
        delivered = level;
        handler(level);
    }
};

void arm(const std::shared_ptr<PollState>& st, TimePoint at);

// The files are read on a worker: a pressure file that blocks must not hold the main loop. A
// poll that finds the previous read still out skips its turn.
Task<void> poll(std::shared_ptr<PollState> st) {
    if (st->cancelled) co_return;
    const TimePoint now = st->clock.continuousNow();
    st->lastPoll = now;
    st->leeway = false;
    arm(st, now + LinuxMemoryPressureSource::kPollInterval);
    if (st->rideOut) co_return;
    PollState* s = st.get();
    auto level = co_await st->sampler.read([s] { return s->read(); });
    if (level) st->deliver(*level);
}

void arm(const std::shared_ptr<PollState>& st, TimePoint at) {
    if (st->cancelled) return;
    st->main.cancel(st->timer);
    std::weak_ptr<PollState> weak = st;
    const TimePoint now = st->clock.continuousNow();
    st->timer = st->main.postAfter(at > now ? at - now : Duration::zero(), [weak] {
        if (auto s = weak.lock()) poll(s);
    });
}

class Ride final : public MemoryPressureSource::Poll {
  public:
    explicit Ride(std::shared_ptr<PollState> st) : st_(std::move(st)) { st_->rideOut = true; }
    ~Ride() override {
        if (!delivered_) st_->rideOut = false;
    }
    void read() noexcept override {
        try {
            level_ = st_->read();
        } catch (...) {
            level_.reset();
        }
    }
    void deliver() override {
        if (delivered_) return;
        delivered_ = true;
        st_->rideOut = false;
        if (level_) st_->deliver(*level_);
    }

  private:
    std::shared_ptr<PollState> st_;
    std::optional<MemoryPressureSource::Event> level_;
    bool delivered_ = false;
};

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
    running_ = st;
    // The first reading on the next turn of the loop (never inside start()), then every interval.
    st->main.post([st] { poll(st); });
    return Cancellable([st] {
        st->cancelled = true;
        st->main.cancel(st->timer);
    });
}

std::unique_ptr<MemoryPressureSource::Poll> LinuxMemoryPressureSource::takeDuePoll() {
    auto st = std::static_pointer_cast<PollState>(running_.lock());
    if (!st || st->cancelled || st->rideOut || st->sampler.inFlight()) return nullptr;
    const TimePoint now = rt_.clock.continuousNow();
    if (now - st->lastPoll < kPollInterval) {
        // A reader came before the due time: the next one is expected within the leeway.
        if (!st->leeway) {
            st->leeway = true;
            arm(st, st->lastPoll + kPollInterval + kRideLeeway);
        }
        return nullptr;
    }
    st->lastPoll = now;
    st->leeway = true;
    arm(st, now + kPollInterval + kRideLeeway);
    return std::make_unique<Ride>(std::move(st));
}

}  // namespace vtl

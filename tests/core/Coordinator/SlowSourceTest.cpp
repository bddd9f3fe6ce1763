// A source whose read does not return: the main thread goes on, later ticks skip the source,
// its last reading is marked old, and the other sources keep their pace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "platform/HostStatistics.h"
#include "platform/async/ManualExecutor.h"
#include "platform/sim/SimulatedThermalStateSource.h"
#include "support/WaitFor.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
using Mode = MetricsCoordinator::PollingMode;

// A thermal-state source whose reads wait at a gate, as a file behind a hung bus would. The
// gate opens by itself after a while of real time, so that a failing test ends.
class GatedThermalSource final : public ThermalStateSource {
  public:
    int thermalState() const override {
        ++reads;
        std::unique_lock lock(mutex_);
        ++waiting;
        cv_.wait_for(lock, 30s, [&] { return open_; });
        --waiting;
        return state;
    }
    Cancellable observeThermalStateChange(std::function<void()>) override { return Cancellable(); }

    void setOpen(bool open) {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        cv_.notify_all();
    }
    mutable std::atomic<int> reads{0};
    mutable std::atomic<std::size_t> waiting{0};
    std::atomic<int> state{1};

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool open_ = true;
};

// The kernel's host counters with the per-CPU load read waiting at a gate: the CPU engine's
// read blocks on its worker.
class GatedHost final : public HostStatistics {
  public:
    explicit GatedHost(std::unique_ptr<HostStatistics> inner) : inner_(std::move(inner)) {}
    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override {
        ++reads;
        {
            std::unique_lock lock(mutex_);
            ++waiting;
            cv_.wait_for(lock, 30s, [&] { return open_; });
            --waiting;
        }
        return inner_->processorLoadInfo(cpuCount, info);
    }
    KernReturn vmStatistics64(VMStatistics64& out) override { return inner_->vmStatistics64(out); }
    KernReturn pageSize(std::uint64_t& out) override { return inner_->pageSize(out); }

    void setOpen(bool open) {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        cv_.notify_all();
    }
    std::atomic<int> reads{0};
    std::atomic<std::size_t> waiting{0};

  private:
    std::unique_ptr<HostStatistics> inner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
};

struct SlowSourceTest : ::testing::Test {
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    ManualExecutor& exec = v.exec;
    // Real threads: a hung read holds one for as long as it lasts.
    ThreadWorkerPool pool{2};
    Runtime rt{exec, clock, pool, v.log};
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<Platform> platform;
    GatedThermalSource* thermal = nullptr;
    GatedHost* host = nullptr;
    std::unique_ptr<MetricsCoordinator> coordinator;
    int cpuReadings = 0;
    Cancellable cpuCounter;

    void SetUp() override {
        platform = makeSimulatedMac(rt, std::make_unique<MemoryUserDefaults>());
        platform->isTestHost = true;
        auto gated = std::make_unique<GatedThermalSource>();
        thermal = gated.get();
        platform->thermal = std::move(gated);
        auto gatedHost = std::make_unique<GatedHost>(std::move(platform->host));
        host = gatedHost.get();
        platform->host = std::move(gatedHost);
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        coordinator->setPollingMode(Mode::active);
        coordinator->cancelRefreshTask();
        cpuCounter = coordinator->cpu().latest.subscribe([this](const auto&) { ++cpuReadings; });
        // The CPU engine is made once the core layout, read on a worker, is back: until then a
        // tick reads no CPU counters, and the counts below would start a tick late.
        ASSERT_TRUE(runUntil([&] { return coordinator->cpu().engine() != nullptr; }));
    }
    void TearDown() override {
        // The monitors outlive their reads.
        thermal->setOpen(true);
        host->setOpen(true);
        pool.waitIdle();
        exec.runUntilIdle();
        cpuCounter.cancel();
        coordinator.reset();
    }

    // Runs the virtual main thread until `done` holds, for at most ten seconds of real time.
    template <class F>
    bool runUntil(F done) {
        return testing::waitFor(done, 10s, [this] {
            if (exec.runUntilIdle() == 0) std::this_thread::yield();
        });
    }

    // One tick, a second after the previous one. Every read that can return does so in real
    // time; the tick's wait for the one that cannot ends in virtual time.
    bool tick() {
        clock.advance(1s);
        auto t = coordinator->refreshAll();
        if (!runUntil([&] {
                return t.isDone() ||
                       (pool.outstanding() == thermal->waiting + host->waiting && exec.runUntilIdle() == 0);
            }))
            return false;
        if (!t.isDone()) exec.advance(MetricsCoordinator::kSampleWait);
        return runUntil([&] { return t.isDone(); });
    }
};

TEST_F(SlowSourceTest, ABlockedReadIsSkippedAndMarkedOldWhileTheOthersGoOn) {
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    const int readsBefore = thermal->reads;
    const auto thermalBefore = coordinator->thermal().latest.value();

    // The read blocks on its worker; the tick ends after its bounded wait.
    thermal->setOpen(false);
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermal->reads, readsBefore + 1);
    EXPECT_EQ(coordinator->thermal().latest.value(), thermalBefore);
    EXPECT_FALSE(coordinator->thermal().isStale().value());

    // Later ticks skip the source and mark its reading old; the others are sampled as before.
    const int cpuBefore = cpuReadings;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermal->reads, readsBefore + 1);
    EXPECT_TRUE(coordinator->thermal().isStale().value());
    EXPECT_EQ(cpuReadings, cpuBefore + 2);

    // The read returns: its reading is published and no longer old; the next tick reads again.
    EXPECT_EQ(coordinator->thermal().latest.value().level, ThermalStats::Level::fair);
    thermal->state = 3;
    thermal->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return !coordinator->thermal().isStale().value(); }));
    EXPECT_EQ(coordinator->thermal().latest.value().level, ThermalStats::Level::critical);
    ASSERT_TRUE(tick());
    EXPECT_EQ(thermal->reads, readsBefore + 2);
}

// The CPU engine takes one sample at a time: while its read is out, ticks do not queue more
// samples behind it, and the other sources keep their pace.
TEST_F(SlowSourceTest, ABlockedEngineSampleIsNotAskedForAgain) {
    ASSERT_TRUE(tick());
    const int readsBefore = host->reads;
    const int cpuBefore = cpuReadings;
    const int thermalBefore = thermal->reads;

    host->setOpen(false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(host->reads, readsBefore + 1);
    EXPECT_EQ(cpuReadings, cpuBefore);
    EXPECT_EQ(thermal->reads, thermalBefore + 3);

    // The read returns and publishes; nothing was queued behind it.
    host->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return cpuReadings == cpuBefore + 1; }));
    pool.waitIdle();
    exec.runUntilIdle();
    EXPECT_EQ(host->reads, readsBefore + 1);
    ASSERT_TRUE(tick());
    EXPECT_EQ(host->reads, readsBefore + 2);
}

// The kernel's own files share one job: while it is out, the disk counters read in it are
// marked old like any overdue read, no second job is queued behind it, and the reads that run
// apart keep their pace.
TEST_F(SlowSourceTest, ABlockedKernelFilesJobMarksTheDiskOldAndIsNotAskedForAgain) {
    ASSERT_TRUE(tick());
    const int readsBefore = host->reads;
    const int thermalBefore = thermal->reads;
    ASSERT_TRUE(coordinator->diskIO().latest.value());
    const auto diskBefore = coordinator->diskIO().latest.value()->timestamp;

    host->setOpen(false);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(coordinator->diskIO().isStale().value());
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_TRUE(coordinator->diskIO().isStale().value());
    EXPECT_EQ(coordinator->diskIO().latest.value()->timestamp, diskBefore);
    EXPECT_EQ(host->reads, readsBefore + 1);
    EXPECT_EQ(thermal->reads, thermalBefore + 3);

    // The job comes back: the disk reading is new and no longer old; the next tick reads again.
    host->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return !coordinator->diskIO().isStale().value(); }));
    EXPECT_NE(coordinator->diskIO().latest.value()->timestamp, diskBefore);
    pool.waitIdle();
    exec.runUntilIdle();
    ASSERT_TRUE(tick());
    EXPECT_EQ(host->reads, readsBefore + 2);
}

}  // namespace
}  // namespace vtl

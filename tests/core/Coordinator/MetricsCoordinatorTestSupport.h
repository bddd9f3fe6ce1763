/*
 * Holds the fixture every coordinator test builds on, plus two wrappers that count what the
 * coordinator reads and writes. make() creates a new CountingDefaults (seeded with any stored
 * preferences) and a simulated Mac over it. It then swaps the platform's host statistics for a
 * counting wrapper before the coordinator is built, so every tick's reads go through the counters.
 * TearDown cancels the loop, drains the executor, drops the GPU subscription and only then
 * destroys the coordinator.
 */
#pragma once
// A coordinator over the simulated Mac in virtual time, with counters on the sources whose
// reads tell which samples a tick took.
#include <gtest/gtest.h>

#include <atomic>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "platform/sim/SimulatedPowerState.h"
#include "platform/sim/SimulatedWorkspace.h"
#include "support/TestRuntime.h"

namespace vtl::testing {

// Forwards every call to the wrapped host statistics. It counts only the CPU-load and
// VM-statistics calls; page-size calls pass through uncounted.
class CountingHostStatistics final : public HostStatistics {
  public:
    explicit CountingHostStatistics(std::unique_ptr<HostStatistics> inner) : inner_(std::move(inner)) {}
    KernReturn processorLoadInfo(std::uint32_t& n, std::vector<std::uint32_t>& info) override {
        ++cpuReads;
        return inner_->processorLoadInfo(n, info);
    }
    KernReturn vmStatistics64(VMStatistics64& out) override {
        ++memoryReads;
        return inner_->vmStatistics64(out);
    }
    KernReturn pageSize(std::uint64_t& out) override { return inner_->pageSize(out); }

    // Atomic, so sampling work running off the test thread can increment them while the test reads
    // them.
    std::atomic<int> cpuReads{0};
    std::atomic<int> memoryReads{0};

  private:
    std::unique_ptr<HostStatistics> inner_;
};

// Counts the writes of the settings document.
class CountingDefaults final : public UserDefaults {
  public:
    // Delegates all storage to an in-memory store. Only writes to the settings key count as saves;
    // removals and other keys are not counted.
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner_.value(key); }
    void set(const std::string& key, nlohmann::json value) override {
        if (key == DisplayPreferences::kStorageKey) ++settingsSaves;
        inner_.set(key, std::move(value));
    }
    void remove(const std::string& key) override { inner_.remove(key); }
    std::vector<std::string> keys() const override { return inner_.keys(); }

    int settingsSaves = 0;

  private:
    MemoryUserDefaults inner_;
};

// Inherits TestRuntime for rt, exec, clock and the log sink, which all tests here share with the
// coordinator they build.
class CoordinatorTest : public ::testing::Test, protected TestRuntime {
  protected:
    // Builds the coordinator; `stored` is written to the settings store first.
    void make(std::optional<DisplayPreferences> stored = std::nullopt, bool testHost = true) {
        // The raw pointer is taken before ownership moves into the platform, so tests can still
        // read settingsSaves afterwards.
        auto defaults = std::make_unique<CountingDefaults>();
        this->defaults = defaults.get();
        if (stored) stored->save(*defaults);
        // Seeding the store with stored->save() counts as a save, so the counter is reset. Only
        // the coordinator's own writes are counted from here on.
        defaults->settingsSaves = 0;
        platform = makeSimulatedMac(rt, std::move(defaults));
        platform->isTestHost = testHost;
        // The wrapper must be in place before makeMetricsCoordinator(), or the coordinator would
        // read the uncounted statistics directly.
        auto counting = std::make_unique<CountingHostStatistics>(std::move(platform->host));
        host = counting.get();
        platform->host = std::move(counting);
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        // Each value published on the GPU monitor's latest adds one to gpuSamples, which tests use
        // as the GPU's read count.
        gpuSamples = 0;
        gpuCounter = coordinator->gpu().latest.subscribe([this](const auto&) { ++gpuSamples; });
    }

    // Cancelling and draining first lets a pending tick finish. The final drain runs whatever the
    // coordinator's destruction posted to the executor.
    void TearDown() override {
        if (coordinator) coordinator->cancelRefreshTask();
        exec.runUntilIdle();
        gpuCounter.cancel();
        coordinator.reset();
        exec.runUntilIdle();
    }

    // Runs one tick to its end.
    void tick() {
        // The assertion fails if the tick needs any time to pass, since runUntilIdle() runs only
        // work that is already due.
        auto t = coordinator->refreshAll();
        exec.runUntilIdle();
        ASSERT_TRUE(t.isDone());
    }

    // The dynamic_cast to a reference throws std::bad_cast if the platform's workspace is not the
    // simulated one.
    SimulatedWorkspace& workspace() { return dynamic_cast<SimulatedWorkspace&>(*platform->workspace); }
    SimulatedPowerState& power() { return dynamic_cast<SimulatedPowerState&>(*platform->powerState); }
    int cpuReads() const { return host->cpuReads; }
    int memoryReads() const { return host->memoryReads; }

    // Every tile, live-label and alert switch off, compact mode, auto relief and hog detector off.
    static DisplayPreferences quietPreferences() {
        DisplayPreferences p;
        p.showCPU = p.showGPU = p.showThermal = p.showMemory = p.showDiskIO = p.showPower = p.showFan = p.showANE =
            false;
        p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = p.menuBarLiveDisk = false;
        p.menuBarLivePower = p.menuBarLiveFan = p.menuBarLiveANE = false;
        p.menuBarCompact = false;
        p.autoRelieveOnPressure = false;
        p.hogDetectorEnabled = false;
        return p;
    }

    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<Platform> platform;
    CountingDefaults* defaults = nullptr;
    CountingHostStatistics* host = nullptr;
    int gpuSamples = 0;
    Cancellable gpuCounter;
    std::unique_ptr<MetricsCoordinator> coordinator;
};

}  // namespace vtl::testing

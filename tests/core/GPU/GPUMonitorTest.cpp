/*
 * Tests GPU sampling end to end: `readStats` turning an accelerator's PerformanceStatistics into
 * fractions, `GPUMonitor` caching and re-matching the entry that answers, its availability and
 * logging rules, and the Linux sources for DRM cards and for NVIDIA through a library loaded at
 * run time. The helpers below build `RegistryEntry` values, and `ScriptedRegistry` serves them
 * through a `ProviderIORegistry` class provider, so a test can swap entries between refreshes.
 * Each test drives `monitor.refresh()` to completion with `TestRuntime::finish`, then checks
 * `latest`, `isAvailable`, the cached entry path or the log sink.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Services/GPU/GPUMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/IORegistry.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxGPURegistry.h"

using namespace vtl;
using namespace vtl::monitortest;
using namespace std::chrono_literals;

namespace {

// With `stats` empty the entry has no PerformanceStatistics property at all, which `readStats`
// answers with no sample, as checked at the end of ReadsPerformanceStatistics.
RegistryEntry accelerator(std::string path, std::optional<RegistryDict> stats) {
    RegistryEntry e;
    e.className = "IOAccelerator";
    e.name = "gpu";
    e.path = std::move(path);
    if (stats) e.properties.emplace("PerformanceStatistics", RegistryValue(std::move(*stats)));
    return e;
}

RegistryDict stats(std::initializer_list<std::pair<const char*, RegistryValue>> values) {
    RegistryDict d;
    for (auto& [k, v] : values) d.emplace(k, v);
    return d;
}

// A registry whose accelerator entries the test replaces between samples.
struct ScriptedRegistry {
    // Read on every `matching("IOAccelerator")` call, so reassigning it changes what the next
    // refresh sees.
    std::vector<RegistryEntry> entries;
    ProviderIORegistry registry;
    ScriptedRegistry() {
        // The provider lambda captures `this`, so a ScriptedRegistry must stay where it was built
        // for as long as the registry is used.
        registry.addClass("IOAccelerator", [this] { return entries; });
    }
};

}  // namespace

TEST(GPUMonitor, ReadsPerformanceStatistics) {
    struct Case {
        const char* what;
        RegistryDict stats;
        std::optional<GPUStats> expected;
    };
    // Fixed wall time passed to `readStats`; the expected `GPUStats` carry the same time.
    const WallTime t = fromUnixSeconds(1'700'000'000);
    // Raw percentages are divided by 100 and clamped to 0..1: 37 gives 0.37, 120 gives 1.0, -5
    // gives 0.0, 12.5 gives 0.125. A non-numeric tiler or renderer value reads as absent, but a
    // missing or non-numeric device value yields no sample.
    const Case cases[] = {
        {"device 37, tiler 120, no renderer", stats({{"Device Utilization %", 37}, {"Tiler Utilization %", 120}}),
         GPUStats{0.37, 1.0, std::nullopt, t}},
        {"negative device, renderer as a double",
         stats({{"Device Utilization %", -5}, {"Renderer Utilization %", 12.5}}),
         GPUStats{0.0, std::nullopt, 0.125, t}},
        {"tiler not a number counts as absent", stats({{"Device Utilization %", 100}, {"Tiler Utilization %", "50"}}),
         GPUStats{1.0, std::nullopt, std::nullopt, t}},
        {"no device value: no sample", stats({{"Tiler Utilization %", 10}}), std::nullopt},
        {"device value not a number", stats({{"Device Utilization %", "37"}}), std::nullopt},
    };
    for (auto& c : cases) {
        auto got = GPUMonitorEngine::readStats(accelerator("/a", c.stats), t);
        // ASSERT rather than EXPECT, so a mismatch stops before `c.expected` is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        // Compared with a tolerance because the value comes from a division; the optional fields
        // are compared exactly.
        EXPECT_NEAR(got->deviceUtilization, c.expected->deviceUtilization, 1e-12) << c.what;
        EXPECT_EQ(got->tilerUtilization, c.expected->tilerUtilization) << c.what;
        EXPECT_EQ(got->rendererUtilization, c.expected->rendererUtilization) << c.what;
    }
    EXPECT_FALSE(GPUMonitorEngine::readStats(accelerator("/a", std::nullopt), t)) << "no PerformanceStatistics";
}

TEST(GPUMonitor, CachesTheAnsweringEntryAndRematchesWhenItGoesStale) {
    TestRuntime v;
    ScriptedRegistry r;
    // `/first` has no statistics, so matching falls through to `/second`, which becomes the cached
    // entry.
    r.entries = {accelerator("/first", std::nullopt), accelerator("/second", stats({{"Device Utilization %", 40}}))};
    GPUMonitor monitor(v.rt, r.registry);
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.4);
    EXPECT_EQ(monitor.engine().cachedEntry(), "/second");

    // The first entry now answers too, but the cached one is still used.
    r.entries = {accelerator("/first", stats({{"Device Utilization %", 90}})),
                 accelerator("/second", stats({{"Device Utilization %", 50}}))};
    // Both entries answer now, yet the cached `/second` supplies 50, giving 0.5 rather than
    // `/first`'s 0.9.
    v.finish(monitor.refresh());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.5);
    EXPECT_FALSE(v.logSink->contains("went stale"));

    // The cached entry stops answering: logged, and the same tick still yields a reading.
    r.entries = {accelerator("/first", stats({{"Device Utilization %", 90}})), accelerator("/second", std::nullopt)};
    // `/second` no longer answers, so the same refresh re-matches to `/first` and reports 0.9
    // without losing the tick.
    v.finish(monitor.refresh());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.9);
    EXPECT_EQ(monitor.engine().cachedEntry(), "/first");
    EXPECT_EQ(v.logSink->count("Cached IOAccelerator entry went stale — re-matching"), 1u);
    EXPECT_TRUE(monitor.isAvailable.value());
}

TEST(GPUMonitor, AvailabilityFollowsTheFirstRefreshAndLaterSuccesses) {
    TestRuntime v;
    ScriptedRegistry r;
    GPUMonitor monitor(v.rt, r.registry);
    // The tile counts as available before any sample, so it is shown until the first refresh says
    // otherwise.
    EXPECT_TRUE(monitor.isAvailable.value());
    EXPECT_FALSE(monitor.hasSampledOnce());

    // With no entries the first refresh fails, marks the monitor unavailable and logs the
    // disabling message.
    v.finish(monitor.refresh());
    EXPECT_FALSE(monitor.isAvailable.value());
    EXPECT_TRUE(monitor.hasSampledOnce());
    // A second failure while already unavailable adds no log line, so the count stays at 1.
    v.finish(monitor.refresh());  // later failures log nothing
    EXPECT_EQ(v.logSink->count("GPU PerformanceStatistics unavailable; disabling GPU tile"), 1u);

    r.entries = {accelerator("/gpu", stats({{"Device Utilization %", 10}}))};
    // One successful read turns availability back on.
    v.finish(monitor.refresh());
    EXPECT_TRUE(monitor.isAvailable.value());
    // A failure after a success keeps the tile, whose figure is unknown (not the last one) until
    // a read works again: logged once, then its recovery.
    r.entries.clear();
    // Two failures after a success: availability stays on, `latest` becomes empty, and the read
    // error is logged only once.
    v.finish(monitor.refresh());
    v.finish(monitor.refresh());
    EXPECT_TRUE(monitor.isAvailable.value());
    EXPECT_FALSE(monitor.latest.value());
    EXPECT_EQ(v.logSink->count("GPU PerformanceStatistics unavailable; disabling GPU tile"), 1u);
    EXPECT_EQ(v.logSink->count("Could not read the GPU statistics"), 1u);
    r.entries = {accelerator("/gpu", stats({{"Device Utilization %", 20}}))};
    v.finish(monitor.refresh());
    EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.2);
    // The recovery message counts the failures since the last success, here the 2 refreshes above.
    EXPECT_TRUE(v.logSink->contains("GPU statistics recovered after 2 failures"));
}

TEST(GPUMonitor, SimulatedGPUAnswers) {
    TestRuntime v;
    // The simulated Mac platform serves as the registry and provides a tiler value as well as the
    // device value.
    auto platform = makeSimulatedMac(v.rt);
    GPUMonitor monitor(v.rt, *platform);
    v.finish(monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    EXPECT_TRUE(monitor.latest.value()->tilerUtilization);
    EXPECT_TRUE(monitor.isAvailable.value());
}

TEST(LinuxGPUSources, DrmCards) {
    {  // amdgpu answers its busy percentage; connectors, render nodes and other drivers give nothing
        TestRuntime v;
        auto platform = makeLinuxPlatform(v.rt, fixture("sysroot-uniform"), std::make_unique<MemoryUserDefaults>());
        // The uniform sysroot yields exactly one accelerator; other DRM nodes and drivers produce
        // no entry.
        auto entries = platform->registry->matching("IOAccelerator");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "amdgpu");
        auto s = GPUMonitorEngine::readStats(entries[0], v.clock.wallNow());
        ASSERT_TRUE(s);
        EXPECT_DOUBLE_EQ(s->deviceUtilization, 0.37);
    }
    {  // a runtime-suspended amdgpu is not read (reading would wake it): idle
        TestRuntime v;
        TempRoot root(fixture("sysroot-uniform"));
        // Marking the card suspended must make the source report 0.0 rather than no sample; the
        // busy file holds non-numeric text to show it is not read.
        root.write("/sys/class/drm/card0/device/power/runtime_status", "suspended\n");
        root.write("/sys/class/drm/card0/device/gpu_busy_percent", "not to be read\n");
        ProviderIORegistry registry;
        registerLinuxGPURegistry(registry, root.path, v.clock);
        auto entries = registry.matching("IOAccelerator");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_DOUBLE_EQ(GPUMonitorEngine::readStats(entries[0], v.clock.wallNow())->deviceUtilization, 0.0);
    }
    {  // i915: busy = 1 - rc6 residency share; primed at registration, so the first sample has a value
        TestRuntime v;
        TempRoot root(fixture("sysroot-intel-hybrid"));
        ProviderIORegistry registry;
        registerLinuxGPURegistry(registry, root.path, v.clock);
        // The rc6 counter was already read at registration, so this first refresh has a baseline
        // to diff against.
        GPUMonitor monitor(v.rt, registry);
        v.clock.advance(2s);
        root.write("/sys/class/drm/card0/gt/gt0/rc6_residency_ms", "501500\n");  // 1.5 s of 2 s idle
        v.finish(monitor.refresh());
        ASSERT_TRUE(monitor.latest.value());
        // Busy is 1 minus idle time over elapsed time: 1 - 1.5 s / 2 s = 0.25.
        EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.25);
        v.clock.advance(1s);
        root.write("/sys/class/drm/card0/gt/gt0/rc6_residency_ms", "502500\n");  // fully idle
        v.finish(monitor.refresh());
        // The counter rose by 1000 ms over 1 s elapsed, so 1 - 1.0 = 0.0.
        EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.0);
        EXPECT_TRUE(monitor.isAvailable.value());
    }
    {  // no DRM at all (this machine): unavailable after the first refresh
        TestRuntime v;
        auto platform =
            makeLinuxPlatform(v.rt, fixture("sysroot-arm-biglittle"), std::make_unique<MemoryUserDefaults>());
        GPUMonitor monitor(v.rt, *platform);
        v.finish(monitor.refresh());
        // With no accelerator at all the first refresh marks the GPU unavailable.
        EXPECT_FALSE(monitor.isAvailable.value());
    }
}

// The cards are not listed on every sample: one plugged in is found by the next look, one
// pulled out is dropped at the sample after its read failed.
TEST(LinuxGPUSources, CardsComeAndGoAtTheNextLook) {
    TestRuntime v;
    TempRoot root(fixture("sysroot-uniform"));
    const auto drm = root.path / "sys/class/drm", away = root.path / "sys/class/drm-away";
    // The DRM directory is moved away before registration, so the first lookup finds no card.
    std::filesystem::rename(drm, away);
    ProviderIORegistry registry;
    registerLinuxGPURegistry(registry, root.path, v.clock);
    EXPECT_TRUE(registry.matching("IOAccelerator").empty());

    std::filesystem::rename(away, drm);  // plugged in
    // One second short of `kGPURelookInterval`: the registry must still serve its earlier empty
    // listing.
    v.clock.advance(kGPURelookInterval - 1s);
    EXPECT_TRUE(registry.matching("IOAccelerator").empty()) << "not looked for yet";
    v.clock.advance(1s);
    // The interval has now passed since the last look, so the card is found.
    auto entries = registry.matching("IOAccelerator");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "amdgpu");

    std::filesystem::rename(drm, away);  // pulled out
    v.clock.advance(1s);
    // The entry's read fails, and it is dropped from this very listing.
    EXPECT_TRUE(registry.matching("IOAccelerator").empty()) << "its read fails";
    std::filesystem::rename(away, drm);
    // A failed read triggers a fresh look on the next call without waiting for the interval.
    EXPECT_EQ(registry.matching("IOAccelerator").size(), 1u) << "looked for again after the failed read";
}

namespace {

// The test library's controls, on the handle the GPU source loads too.
struct FakeNVML {
    // Opens the same path the GPU source is given, so `dlopen` hands back the same loaded library
    // and these controls steer what the source sees.
    void* lib = ::dlopen(VTL_FAKE_NVML, RTLD_NOW);
    template <class F>
    F* fn(const char* name) const {
        return reinterpret_cast<F*>(::dlsym(lib, name));
    }
    // Sets the result the fake returns from its next init call, and clears its state and counters.
    void reset(int initResult) const { fn<void(int)>("fakeNvmlReset")(initResult); }
    void setDevice(const char* id, const char* name, unsigned gpu) const {
        fn<void(const char*, const char*, unsigned)>("fakeNvmlSetDevice")(id, name, gpu);
    }
    int utilizationCalls() const { return fn<int()>("fakeNvmlUtilizationCalls")(); }
    int initCalls() const { return fn<int()>("fakeNvmlInitCalls")(); }
};

}  // namespace

TEST(LinuxGPUSources, NvidiaThroughItsManagementLibraryLoadedAtRunTime) {
    FakeNVML nvml;
    ASSERT_TRUE(nvml.lib) << ::dlerror();
    // The PCI device's runtime power state inside the sysroot; writing "suspended" here puts the
    // GPU to sleep for the source.
    const auto devicePower = "/sys/bus/pci/devices/0000:01:00.0/power/runtime_status";
    {  // the library answers the device's load and name
        nvml.reset(0);
        nvml.setDevice("0000:01:00.0", "NVIDIA GeForce RTX 3060", 37);
        TestRuntime v;
        ProviderIORegistry registry;
        // The fourth argument is the management library path the source loads.
        registerLinuxGPURegistry(registry, fixture("sysroot-nvidia"), v.clock, VTL_FAKE_NVML);
        GPUMonitor monitor(v.rt, registry);
        v.finish(monitor.refresh());
        ASSERT_TRUE(monitor.latest.value());
        EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.37);
        EXPECT_TRUE(monitor.isAvailable.value());
        auto entries = registry.matching("IOAccelerator");
        ASSERT_EQ(entries.size(), 1u);
        auto* model = entries[0].property("model");
        ASSERT_TRUE(model && model->data());
        EXPECT_EQ(std::string(model->data()->begin(), model->data()->end()), "NVIDIA GeForce RTX 3060");
        // Several uses of the library, refresh and the listing above, still start it only once.
        EXPECT_EQ(nvml.initCalls(), 1) << "started once";
    }
    {  // a runtime-suspended GPU is not asked (that would wake it): idle
        nvml.reset(0);
        nvml.setDevice("0000:01:00.0", "NVIDIA GeForce RTX 3060", 80);
        TestRuntime v;
        TempRoot root(fixture("sysroot-nvidia"));
        root.write(devicePower, "suspended\n");
        ProviderIORegistry registry;
        registerLinuxGPURegistry(registry, root.path, v.clock, VTL_FAKE_NVML);
        GPUMonitor monitor(v.rt, registry);
        v.finish(monitor.refresh());
        ASSERT_TRUE(monitor.latest.value());
        EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.0);
        EXPECT_EQ(nvml.utilizationCalls(), 0);
        // While the only GPU is suspended the source neither loads nor queries the library and
        // reports 0.0.
        EXPECT_EQ(nvml.initCalls(), 0) << "not even loaded while the only GPU sleeps";
        root.write(devicePower, "active\n");
        v.finish(monitor.refresh());
        // Once active again, the first refresh asks the library and gets 80%, that is 0.8.
        EXPECT_DOUBLE_EQ(monitor.latest.value()->deviceUtilization, 0.8);
    }
    struct Unavailable {
        const char* what;
        const char* library;
        int initResult;
        const char* device;
    };
    // Three ways the library path can fail; each must leave the monitor unavailable with no
    // reading.
    const Unavailable cases[] = {
        {"no library", "/nonexistent/libnvidia-ml.so.1", 0, "0000:01:00.0"},
        {"the library does not start", VTL_FAKE_NVML, 9, "0000:01:00.0"},
        {"the library does not know the device", VTL_FAKE_NVML, 0, "0000:02:00.0"},
    };
    for (const auto& c : cases) {
        nvml.reset(c.initResult);
        // In the third case the fake knows only 0000:02:00.0, while the sysroot's card sits at
        // 0000:01:00.0, so the lookup finds no match.
        nvml.setDevice(c.device, "NVIDIA", 50);
        TestRuntime v;
        ProviderIORegistry registry;
        registerLinuxGPURegistry(registry, fixture("sysroot-nvidia"), v.clock, c.library);
        GPUMonitor monitor(v.rt, registry);
        v.finish(monitor.refresh());
        EXPECT_FALSE(monitor.isAvailable.value()) << c.what;
        EXPECT_FALSE(monitor.latest.value()) << c.what;
    }
}

/*
 * Tests how DiskIOMonitor turns cumulative per-driver block-storage counters into rates and volume
 * names, and how LinuxBlockStorage builds those driver entries from a sysroot's /proc/diskstats
 * and /sys/block. DiskFixture hands hand-built registry entries to a ProviderIORegistry. Each
 * refreshAfter advances the manual clock, runs one monitor refresh and returns the newest reading.
 * Rates exist only from the second refresh on, as summed per-device differences divided by the
 * elapsed seconds. The Linux tests read fixture or temporary directories and check which disks are
 * kept, how their models are cached, and how a failing counter file is logged and recovered from.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Services/Devices/DiskIOMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxBlockStorage.h"

using namespace vtl;
using vtl::monitortest::TestRuntime;

namespace {

struct Counters {
    std::uint64_t bytesRead = 0, bytesWritten = 0, readOps = 0, writeOps = 0;
};

// Builds an IOBlockStorageDriver entry with the four counters under Statistics. The optional BSD
// name goes on a child entry and the optional product name on a parent's Device Characteristics;
// either one left out adds no child or no parent.
RegistryEntry driver(std::string path, std::optional<std::string> bsd, Counters c,
                     std::optional<std::string> product = std::nullopt) {
    RegistryEntry e;
    e.className = "IOBlockStorageDriver";
    e.path = std::move(path);
    e.properties["Statistics"] = RegistryDict{{"Bytes (Read)", c.bytesRead},
                                              {"Bytes (Write)", c.bytesWritten},
                                              {"Operations (Read)", c.readOps},
                                              {"Operations (Write)", c.writeOps}};
    if (bsd) {
        RegistryEntry media;
        media.properties["BSD Name"] = *bsd;
        e.children.push_back(std::move(media));
    }
    if (product) {
        auto device = std::make_shared<RegistryEntry>();
        device->properties["Device Characteristics"] = RegistryDict{{"Product Name", *product}};
        e.parent = std::move(device);
    }
    return e;
}

// A registry whose block-storage drivers the test sets between refreshes.
struct DiskFixture {
    // The monitor is declared after registry and vr because members are built in declaration order
    // and it is given vr.rt and registry.
    ProviderIORegistry registry;
    TestRuntime vr;
    ManualClock& clock = vr.clock;
    std::vector<RegistryEntry> drivers;
    DiskIOMonitor monitor{vr.rt, registry};

    DiskFixture() {
        // The lambda returns drivers by value, so every registry query sees whatever the test
        // stored there before that refresh.
        registry.addClass("IOBlockStorageDriver", [this] { return drivers; });
    }
    // The first call with 0 seconds gives the baseline reading. Later calls set the interval that
    // rates are divided by.
    const DiskIOReading& refreshAfter(double seconds) {
        clock.advance(vtl::seconds(seconds));
        vr.finish(monitor.refresh());
        return *monitor.latest.value();
    }
};

}  // namespace

TEST(DiskIOMonitor, RatesFromPerDeviceDifferences) {
    DiskFixture f;
    // The first reading has no predecessor, so its rates are unset, yet the volume is already
    // listed.
    f.drivers = {driver("a", "disk0", {1'000'000, 500, 10, 5})};
    const auto& first = f.refreshAfter(0);
    EXPECT_FALSE(first.bytesReadPerSecond);
    EXPECT_FALSE(first.writeIOPS);
    ASSERT_EQ(first.volumes.size(), 1u);

    // Over 2 s: read (3,000,000 − 1,000,000) / 2 = 1,000,000, write (4,500 − 500) / 2 = 2,000,
    // read ops (30 − 10) / 2 = 10, write ops (9 − 5) / 2 = 2.
    f.drivers = {driver("a", "disk0", {3'000'000, 4'500, 30, 9})};
    const auto& second = f.refreshAfter(2.0);
    EXPECT_DOUBLE_EQ(*second.bytesReadPerSecond, 1'000'000.0);
    EXPECT_DOUBLE_EQ(*second.bytesWrittenPerSecond, 2'000.0);
    EXPECT_DOUBLE_EQ(*second.readIOPS, 10.0);
    EXPECT_DOUBLE_EQ(*second.writeIOPS, 2.0);
}

TEST(DiskIOMonitor, DevicesSharingABsdNameAreAddedAndNewOnesWaitOneRefresh) {
    DiskFixture f;
    f.drivers = {driver("a", "disk2", {100, 0, 0, 0}), driver("b", "disk2", {200, 0, 0, 0})};
    f.refreshAfter(0);
    // Both drivers of disk2 move; a disk attached meanwhile brings its lifetime counter.
    f.drivers = {driver("a", "disk2", {400, 0, 0, 0}), driver("b", "disk2", {300, 0, 0, 0}),
                 driver("c", "disk5", {9'000'000'000, 0, 0, 0})};
    // Driver a moved 300 and b moved 100, so the rate is 400 B/s. Disk c is listed but adds none
    // of its 9 GB on this first sighting.
    const auto& r = f.refreshAfter(1.0);
    EXPECT_DOUBLE_EQ(*r.bytesReadPerSecond, 400.0);
    EXPECT_EQ(r.volumes.size(), 3u);

    // Only c changes now, by 100 bytes over 1 s; a and b stand still and add 0.
    f.drivers[2] = driver("c", "disk5", {9'000'000'100, 0, 0, 0});
    EXPECT_DOUBLE_EQ(*f.refreshAfter(1.0).bytesReadPerSecond, 100.0);
}

TEST(DiskIOMonitor, ACounterThatWentBackwardsAddsNothingOnItsOwn) {
    DiskFixture f;
    f.drivers = {driver("a", "disk0", {5'000, 5'000, 50, 50})};
    f.refreshAfter(0);
    // Read bytes fell from 5,000 to 1,000 and write ops from 50 to 40. Each backwards counter adds
    // 0 instead of a negative value, while the others still give +1,000 B/s written and +10 read
    // ops/s.
    f.drivers = {driver("a", "disk0", {1'000, 6'000, 60, 40})};
    const auto& r = f.refreshAfter(1.0);
    EXPECT_DOUBLE_EQ(*r.bytesReadPerSecond, 0.0);
    EXPECT_DOUBLE_EQ(*r.bytesWrittenPerSecond, 1'000.0);
    EXPECT_DOUBLE_EQ(*r.readIOPS, 10.0);
    EXPECT_DOUBLE_EQ(*r.writeIOPS, 0.0);
}

// No disks at all is a list read: nothing moved.
TEST(DiskIOMonitor, AnEmptyListGivesZeroRatesOnceThereWasAReading) {
    DiskFixture f;
    f.drivers = {driver("a", "disk0", {1, 1, 1, 1})};
    f.refreshAfter(0);
    f.drivers.clear();
    // This differs from a failed counter read in the Linux test below, which leaves the rates
    // unset.
    const auto& r = f.refreshAfter(1.0);
    EXPECT_TRUE(r.volumes.empty());
    EXPECT_EQ(r.bytesReadPerSecond, 0.0);
    EXPECT_EQ(r.writeIOPS, 0.0);
}

TEST(DiskIOMonitor, NamesFromProductBsdOrNameProperty) {
    struct Case {
        const char* what;
        RegistryEntry entry;
        std::string name;
        std::optional<std::string> bsd;
    };
    // No product on the driver's own parent; the product string sits on the parent's parent and
    // carries a tab and trailing spaces.
    auto grandparentProduct = driver("g", "disk1", {});
    {
        auto device = std::make_shared<RegistryEntry>();
        auto controller = std::make_shared<RegistryEntry>();
        controller->properties["Device Characteristics"] = RegistryDict{{"Product Name", "\tFast Disk  "}};
        device->parent = controller;
        grandparentProduct.parent = device;
    }
    auto nameOnly = driver("n", std::nullopt, {});
    nameOnly.properties["Name"] = "IOBlockStorageDriver";
    auto notText = driver("t", std::nullopt, {});
    // An integer Name is not text, so no name source is left and the placeholder dash is expected.
    notText.properties["Name"] = 42;
    std::vector<Case> cases;
    cases.push_back({"product of the parent", driver("p", "disk0", {}, "APPLE SSD"), "APPLE SSD", "disk0"});
    cases.push_back({"product two levels up, trimmed", grandparentProduct, "Fast Disk", "disk1"});
    // A product of only spaces trims to empty, and the BSD name is used instead.
    cases.push_back({"product of spaces only", driver("s", "disk4", {}, "   "), "disk4", "disk4"});
    cases.push_back({"only the Name property", nameOnly, "IOBlockStorageDriver", std::nullopt});
    cases.push_back({"nothing usable", notText, "—", std::nullopt});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case, so no name resolved for an earlier case can carry over.
        DiskFixture f;
        f.drivers = {c.entry};
        const auto& r = f.refreshAfter(0);
        ASSERT_EQ(r.volumes.size(), 1u);
        EXPECT_EQ(r.volumes[0].name, c.name);
        EXPECT_EQ(r.volumes[0].bsdDevice, c.bsd);
    }
}

TEST(DiskIOMonitor, NamesAreResolvedOncePerEntryAndDriversWithoutStatisticsAreLeftOut) {
    DiskFixture f;
    RegistryEntry bare;
    bare.path = "bare";
    f.drivers = {driver("a", "disk0", {}, "First Name"), bare};
    // bare has no Statistics property and is not listed.
    EXPECT_EQ(f.refreshAfter(0).volumes.size(), 1u);
    // The same path "a" now reports a different BSD name and product, but the volume keeps what
    // was resolved on its first refresh.
    f.drivers = {driver("a", "disk9", {}, "Second Name")};
    const auto& r = f.refreshAfter(1);
    EXPECT_EQ(r.volumes[0].name, "First Name");
    EXPECT_EQ(r.volumes[0].bsdDevice, "disk0");
}

TEST(LinuxBlockStorage, PhysicalDisksOnlyWithModelsAndByteCounts) {
    ProviderIORegistry registry;
    LinuxBlockStorage::registerWith(
        registry, std::make_shared<LinuxBlockStorage>(std::filesystem::path(VTL_FIXTURES) / "sysroot-nvme"));
    TestRuntime vr;
    DiskIOMonitor monitor(vr.rt, registry);
    vr.finish(monitor.refresh());
    const auto& volumes = monitor.latest.value()->volumes;

    // Partitions, loop, device-mapper, zram and md volumes are not listed.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].bsdDevice, "nvme0n1");
    EXPECT_EQ(volumes[0].name, "Contoso NV2 1TB SSD");
    // The byte counters are the diskstats sector counts multiplied by 512.
    EXPECT_EQ(volumes[0].bytesRead, 12058712ull * 512);
    EXPECT_EQ(volumes[0].bytesWritten, 51220528ull * 512);
    EXPECT_EQ(volumes[0].readOps, 182736u);
    EXPECT_EQ(volumes[0].writeOps, 402117u);
    EXPECT_EQ(volumes[1].bsdDevice, "sda");
    EXPECT_EQ(volumes[1].name, "WDC WD40EFRX-68N");
    EXPECT_EQ(volumes[2].bsdDevice, "sr0");
}

// A /proc/diskstats that cannot be read (the kernel answers EIO, the file is gone, a FIFO is
// in its place) is no reading: the rates are unknown, never 0, the failure is logged with the
// file and the error once, then counted, then its recovery; and the first good read after it
// measures from the last good one.
TEST(LinuxBlockStorage, AFailedReadIsAnUnknownReadingLoggedOnceThenCountedThenItsRecovery) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> breakIt;
        const char* error;
    };
    // Each case first removes the counter file and then replaces it with something that fails to
    // read in its own way; "vanished" leaves it missing.
    const Case cases[] = {
        // Reading the test's own memory from address 0 is a read the kernel answers with EIO.
        {"EIO", [](const auto& file) { std::filesystem::create_symlink("/proc/self/mem", file); },
         "Input/output error"},
        {"vanished", [](const auto&) {}, "No such file or directory"},
        {"FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in its own temporary root built from the sysroot-nvme fixture, so
        // breaking the file touches no shared fixture.
        monitortest::TempRoot root(monitortest::fixture("sysroot-nvme"));
        const auto file = root.path / "proc/diskstats";
        // Keeps the intact contents so the file can be restored with the same counters after the
        // failures.
        const std::string good = [&] {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        ProviderIORegistry registry;
        LinuxBlockStorage::registerWith(registry, std::make_shared<LinuxBlockStorage>(root.path));
        TestRuntime vr;
        DiskIOMonitor monitor(vr.rt, registry);
        auto refresh = [&] {
            vr.clock.advance(std::chrono::seconds(1));
            vr.finish(monitor.refresh());
            return *monitor.latest.value();
        };
        // Two refreshes one second apart, so rates are known before the file is broken.
        refresh();
        ASSERT_TRUE(refresh().bytesReadPerSecond);

        std::filesystem::remove(file);
        c.breakIt(file);
        // Ninety failed refreshes at one second each. Every one must clear the volumes and leave
        // the rates unset.
        for (int i = 0; i < 90; ++i) {
            const auto r = refresh();
            ASSERT_FALSE(r.bytesReadPerSecond);
            ASSERT_FALSE(r.bytesWrittenPerSecond);
            ASSERT_FALSE(r.readIOPS);
            ASSERT_TRUE(r.volumes.empty());
        }
        const std::string failure = fmt::format("Could not read the disk counters: {}: {}", file.string(), c.error);
        std::vector<std::string> lines;
        for (const auto& r : vr.logSink->records()) lines.push_back(r.message);
        // After 90 failures only two lines are logged: the first failure with path and error text,
        // and one summary for a 60-second window.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], failure);
        EXPECT_TRUE(lines[1].starts_with("Disk counters still failing: 60 more times in the last 60 s")) << lines[1];

        // The restored file holds the same counters as the last good read, 91 s earlier.
        std::filesystem::remove(file);
        root.write("/proc/diskstats", good);
        const auto back = refresh();
        // The recovery line counts all 90 failed reads.
        EXPECT_TRUE(vr.logSink->contains("Disk counters recovered after 90 failures"));
        // The counters stood still: over the 91 s since the last good read, nothing moved.
        EXPECT_EQ(back.bytesReadPerSecond, 0.0);
        EXPECT_EQ(back.volumes.size(), 3u);
    }
}

TEST(LinuxBlockStorage, MalformedDiskstatsGiveNoDrivers) {
    // Per-process directory name, so parallel test runs use separate roots.
    auto root = std::filesystem::temp_directory_path() / ("vtl-diskstats-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "proc");
    // The disk directory exists, so only the diskstats text can be what rejects vdb.
    std::filesystem::create_directories(root / "sys/block/vdb/device");
    {
        std::FILE* f = std::fopen((root / "proc/diskstats").c_str(), "w");
        // The first line has too few fields after the name, the second has non-numeric fields, and
        // the third is blank. None of them yields a driver.
        std::fputs(" 254 16 vdb 1 2 3\n 254 16 vdb x y z w v u t s\n\n", f);
        std::fclose(f);
    }
    LinuxBlockStorage truncated(root);
    EXPECT_TRUE(truncated.drivers().empty());
    std::filesystem::remove_all(root);
}

TEST(LinuxBlockStorage, ADiskThatComesOrGoesIsSeenAtTheNextRead) {
    auto root = std::filesystem::temp_directory_path() / ("vtl-diskcome-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "proc");
    auto write = [&](const std::filesystem::path& file, const char* text) {
        std::FILE* f = std::fopen((root / file).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    auto disk = [&](const char* name, const char* model) {
        std::filesystem::create_directories(root / "sys/block" / name / "device");
        write(std::filesystem::path("sys/block") / name / "device/model", model);
    };
    // Turns each driver into "first child's name=product name" so that both the listing and the
    // cached model can be compared at once.
    auto listed = [](const std::vector<RegistryEntry>& drivers) {
        std::vector<std::string> out;
        for (const auto& d : drivers) {
            const auto* chars = d.parent->properties.at("Device Characteristics").dict();
            out.push_back(d.children.at(0).name + "=" + *chars->at("Product Name").text());
        }
        return out;
    };
    // One diskstats line per disk. Writing vda alone or both lines makes a disk leave or come back
    // between reads.
    const char* vda = " 254 0 vda 1 0 8 0 1 0 8 0 0 0 0\n";
    const char* vdb = " 254 16 vdb 2 0 16 0 2 0 16 0 0 0 0\n";
    // The model files end in a newline, which the expected "First" and "Second" show is dropped.
    disk("vda", "First\n");
    disk("vdb", "Second\n");
    LinuxBlockStorage storage(root);

    write("proc/diskstats", vda);
    EXPECT_EQ(listed(storage.drivers()), (std::vector<std::string>{"vda=First"}));
    write("proc/diskstats", (std::string(vda) + vdb).c_str());
    EXPECT_EQ(listed(storage.drivers()), (std::vector<std::string>{"vda=First", "vdb=Second"}));
    // A disk still listed keeps what was looked up for it; one that left is looked up anew.
    disk("vda", "Replaced\n");
    disk("vdb", "Replaced\n");
    write("proc/diskstats", vda);
    EXPECT_EQ(listed(storage.drivers()), (std::vector<std::string>{"vda=First"}));
    write("proc/diskstats", (std::string(vda) + vdb).c_str());
    EXPECT_EQ(listed(storage.drivers()), (std::vector<std::string>{"vda=First", "vdb=Replaced"}));
    std::filesystem::remove_all(root);
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxHIDSensors.h"
#include "platform/linux/ProcFile.h"
#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
using monitortest::fixture;
using monitortest::TempRoot;

// Runs `f` on a thread of its own; a read that blocks fails the test instead of hanging it, and
// `release` lets the blocked read return so that the test can end.
template <class F>
auto withinDeadline(F f, const std::function<void()>& release) {
    auto result = std::async(std::launch::async, std::move(f));
    if (result.wait_for(10s) != std::future_status::ready) {
        release();
        ADD_FAILURE() << "a read blocked";
    }
    return result.get();
}

void releaseFifo(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

TEST(SysFs, OnlyRegularFilesAreRead) {
    TempRoot root;
    root.write("/regular", "42\n");
    ASSERT_EQ(::mkfifo((root.path / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(root.path / "folder");

    EXPECT_EQ(sysfs::readInt(root.path / "regular"), 42);
    std::string buffer = "left over";
    EXPECT_FALSE(withinDeadline([&] { return sysfs::readInto(root.path / "fifo", buffer); },
                                [&] { releaseFifo(root.path / "fifo"); }));
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(sysfs::readFile(root.path / "folder"));
    EXPECT_FALSE(sysfs::readLine("/dev/zero"));
}

// A FIFO where a sensor's value is expected reads as a sensor without a value, at once.
TEST(SysFs, FifoInASensorTreeDoesNotBlockTheReadings) {
    TempRoot root(fixture("sysroot-coretemp"));
    const auto input = root.path / "sys/class/hwmon/hwmon1/temp1_input";  // the NVMe drive
    std::filesystem::remove(input);
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);

    auto readings = withinDeadline(
        [&] {
            LinuxHIDSensors hid(root.path);
            std::map<std::string, std::optional<double>> out;
            auto services = hid.copyServices(0xFF00, 5);
            if (services)
                for (auto& s : *services) out[s->product().value_or("")] = s->temperature();
            return out;
        },
        [&] { releaseFifo(input); });
    EXPECT_EQ(readings["nvme Composite"], std::nullopt);
    EXPECT_EQ(readings["cpu Package id 0"], 61.0);
}

// Files around the first buffer's size and the limit come back whole, or cut at the limit; a
// file that shrinks or grows between reads is read as it is now.
TEST(SysFs, WholeFilesAtEverySizeAndCutAtTheLimit) {
    TempRoot root;
    ProcFile kept(root.path / "file");
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(4097),
                             std::size_t(20000), std::size_t(3)}) {
        SCOPED_TRACE(size);
        std::string text(size, 'x');
        for (std::size_t i = 0; i < size; i += 97) text[i] = char('a' + i % 26);
        root.write("/file", text);
        std::string buffer;
        EXPECT_TRUE(sysfs::readInto(root.path / "file", buffer));
        EXPECT_EQ(buffer, text);
        EXPECT_EQ(kept.read(), std::optional<std::string_view>(text));
        std::string cut;
        EXPECT_TRUE(sysfs::readInto(root.path / "file", cut, 5000));
        EXPECT_EQ(cut, text.substr(0, 5000));
    }
    std::filesystem::remove(root.path / "file");
    EXPECT_EQ(kept.read(), std::nullopt);
}

// A /proc file keeps its descriptor and reads whole again and again.
TEST(SysFs, AProcFileIsReadAgainFromItsStart) {
    ProcFile meminfo("/proc/meminfo");
    for (int i = 0; i < 3; ++i) {
        auto text = meminfo.read();
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("MemTotal:"));
        EXPECT_TRUE(text->ends_with("\n"));
        EXPECT_TRUE(meminfo.keepsDescriptor());
    }
}

}  // namespace
}  // namespace vtl

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxHIDSensors.h"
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

}  // namespace
}  // namespace vtl

/*
 * Runs the network monitor, the disk I/O monitor and a full coordinator against this Linux
 * machine's kernel rather than fixtures. Each refresh returns a task that only progresses while
 * the loop executor runs, so `finish` drives the loop until that task is done. The network test
 * sends a known number of bytes over a loopback TCP pair between two refreshes, then checks that
 * the counters and the rate cover them. The disk test checks which block devices are listed, and
 * the coordinator test checks the first readings of its active ticks against what the kernel
 * reports directly.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "integration/RealCoordinator.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Devices/DiskIOMonitor.h"
#include "Services/Devices/NetworkMonitor.h"
#include "Services/Localization/Localization.h"
#include "platform/async/LoopExecutor.h"
#include "platform/linux/LinuxNetworkInterfaces.h"
#include "platform/linux/LinuxPowerSupply.h"
#include "support/WaitFor.h"

using namespace vtl;
using namespace std::chrono_literals;

namespace {

// Owns one descriptor and closes it when the owner goes out of scope; a negative value, as from a
// failed socket call, is left alone.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Runs the loop until the task has ended.
void finish(LoopExecutor& loop, const Task<void>& task) {
    // `check` posts itself again on every turn, so the loop keeps serving the task's posted work
    // until the task is done. It captures itself by reference, which holds because `run` blocks
    // until `quit` inside this function.
    std::function<void()> check = [&] {
        if (task.isDone()) {
            loop.quit();
        } else {
            loop.post(check);
        }
    };
    loop.post(check);
    loop.run();
}

// The pointer points into `r.interfaces` and is valid only while that reading is alive; nullptr
// when no interface has the loopback kind.
const NetworkInterfaceSnapshot* loopback(const NetworkReading& r) {
    for (const auto& i : r.interfaces)
        if (i.kind == NetworkInterfaceSnapshot::Kind::loopback) return &i;
    return nullptr;
}

}  // namespace

// Bytes sent over 127.0.0.1 show up in the loopback counters and in the receive rate.
TEST(DevicesKernel, LoopbackBytesRaiseCountersAndRate) {
    // 4 MiB, far more than idle loopback traffic adds between the two refreshes.
    constexpr std::size_t kBytes = 4 << 20;
    SystemClock clock;
    LoopExecutor loop(clock);
    InlineWorkerPool pool;
    Log log(std::make_shared<MemoryLogSink>());
    Runtime rt{loop, clock, pool, log};
    LinuxNetworkInterfaces source("/");
    NetworkMonitor monitor(rt, source);

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free one; `getsockname` below reads it back into
    // `addr` so the client can connect to it.
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Fd server(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.fd, 0);

    // Taken before the first refresh and `after` after the second, so the monitor's own interval
    // between readings fits inside [before, after].
    const TimePoint before = clock.continuousNow();
    finish(loop, monitor.refresh());
    ASSERT_TRUE(monitor.latest.value());
    const NetworkInterfaceSnapshot* lo = loopback(*monitor.latest.value());
    ASSERT_TRUE(lo) << "no loopback interface listed";
    ASSERT_TRUE(lo->isActive);
    const std::uint64_t baseIn = lo->bytesIn, baseOut = lo->bytesOut;
    const std::uint64_t baseTotal = monitor.latest.value()->totalBytesIn;

    // Sending runs on its own thread because a blocking `send` of 4 MiB would stall once the
    // socket buffers fill unless this thread keeps receiving. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of SIGPIPE, and a short transfer then fails the ASSERT_EQ
    // below.
    std::thread sender([fd = client.fd] {
        std::vector<char> chunk(64 * 1024, 'v');
        std::size_t sent = 0;
        while (sent < kBytes) {
            ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kBytes - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += std::size_t(n);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t received = 0;
    std::vector<char> buffer(64 * 1024);
    while (received < kBytes && std::chrono::steady_clock::now() < deadline) {
        pollfd p{server.fd, POLLIN, 0};
        // The 100 ms poll timeout lets the loop check the 20 s deadline again even when no data
        // arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(server.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received += std::size_t(n);
    }
    sender.join();
    ASSERT_EQ(received, kBytes);

    // The counters are updated as packets pass; wait for them rather than for a time.
    vtl::testing::waitFor(
        [&] {
            // Reads the kernel's counters directly rather than refreshing the monitor, so the
            // monitor's last reading stays the baseline taken at `before`.
            auto c = LinuxNetworkInterfaces::readCounters("/", lo->bsdName);
            return c && c->bytesIn >= baseIn + kBytes;
        },
        20s, [] { std::this_thread::sleep_for(1ms); });
    finish(loop, monitor.refresh());
    const TimePoint after = clock.continuousNow();

    const NetworkReading& r = *monitor.latest.value();
    const NetworkInterfaceSnapshot* lo2 = loopback(r);
    ASSERT_TRUE(lo2);
    EXPECT_GE(lo2->bytesIn - baseIn, kBytes);
    // Both socket ends sit on the loopback interface, so every byte counts once as sent and once
    // as received there.
    EXPECT_GE(lo2->bytesOut - baseOut, kBytes);
    EXPECT_GE(r.totalBytesIn - baseTotal, kBytes);
    // The monitor's interval lies inside [before, after], so rate x (after - before) bounds
    // the bytes it counted from above.
    ASSERT_TRUE(r.bytesInPerSecond);
    EXPECT_GE(*r.bytesInPerSecond * toSeconds(after - before), double(kBytes));
    EXPECT_GE(*r.bytesOutPerSecond * toSeconds(after - before), double(kBytes));
}

// Only whole physical disks are listed on this machine, never loop, zram or mapper volumes.
TEST(DevicesKernel, DiskMonitorListsPhysicalDisksOnly) {
    SystemClock clock;
    LoopExecutor loop(clock);
    InlineWorkerPool pool;
    Log log(std::make_shared<MemoryLogSink>());
    Runtime rt{loop, clock, pool, log};
    auto platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());
    DiskIOMonitor monitor(rt, *platform);
    // A rate needs two readings: the first refresh only sets the baseline, and the second yields
    // `bytesReadPerSecond`.
    finish(loop, monitor.refresh());
    finish(loop, monitor.refresh());
    const auto& r = *monitor.latest.value();
    for (const auto& v : r.volumes) {
        ASSERT_TRUE(v.bsdDevice);
        // Each listed name must have a `device` entry under /sys/block.
        EXPECT_TRUE(std::filesystem::exists("/sys/block/" + *v.bsdDevice + "/device")) << *v.bsdDevice;
        EXPECT_FALSE(v.bsdDevice->starts_with("loop") || v.bsdDevice->starts_with("zram") ||
                     v.bsdDevice->starts_with("dm-"))
            << *v.bsdDevice;
    }
    EXPECT_TRUE(r.bytesReadPerSecond);
}

// The coordinator's active ticks read this machine's disks, interfaces and (where there is
// one) battery, and the system information is logged once at start.
TEST(DevicesKernel, ActiveTicksSampleDevicesOfThisMachine) {
    vtl::testing::RealCoordinator m;
    m.platform->isTestHost = false;
    auto& c = m.make();
    auto& sink = m.sink;
    auto* coordinator = &c;
    bool sampled = m.runActiveUntil([&] {
        const auto& net = c.network().latest.value();
        const auto& disk = c.diskIO().latest.value();
        return net && net->bytesInPerSecond && disk && disk->bytesReadPerSecond;
    });

    ASSERT_TRUE(sampled) << "no network and disk rates within the deadline";
    const auto& net = *coordinator->network().latest.value();
    EXPECT_TRUE(std::any_of(net.interfaces.begin(), net.interfaces.end(),
                            [](const auto& i) { return i.kind == NetworkInterfaceSnapshot::Kind::loopback; }));
    // Battery presence is read from the power-supply files apart from the coordinator, so each
    // expectation holds both with and without a battery.
    bool hasBattery = LinuxPowerSupply("/").readBattery().has_value();
    EXPECT_EQ(coordinator->battery().isAvailable(), hasBattery);
    EXPECT_EQ(coordinator->battery().latest.value().has_value(), hasBattery);
    EXPECT_EQ(coordinator->systemInfo().info.value().hasBattery, hasBattery);
    // A count of exactly 1 shows the system information was logged once, not on every tick.
    EXPECT_EQ(sink->count("SystemInfo: chip="), 1u);
    const auto arch = coordinator->systemInfo().info.value().architecture;
    EXPECT_NE(arch, SystemInfo::Architecture::appleSilicon);
    EXPECT_NE(arch, SystemInfo::Architecture::intel);
}

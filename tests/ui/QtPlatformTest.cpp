// The Qt side of the platform: the main executor, termination signals, the popover's place,
// the status item's clicks, and the desktop adapters where no bus exists.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Services/System/ProcessManager.h"
#include "UiTestSupport.h"
#include "platform/linux/LinuxPowerState.h"
#include "platform/qt/DBusNotificationCenter.h"
#include "platform/qt/DBusPowerState.h"
#include "platform/qt/PopoverWindow.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/QtTextCollator.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/qt/StatusItem.h"
#include "platform/qt/XcbImageTransfer.h"
#include "platform/sim/SimulatedPowerState.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;

// Processes Qt events until `done` holds or the deadline passes.
template <class F>
bool processUntil(F done) {
    return testing::waitFor(done, std::chrono::seconds(5), testing::runEventsBriefly);
}

TEST(QtExecutor, PostRunsOnTheGuiThreadInOrderFromAnyThread) {
    vtl::testing::qtApp();
    SystemClock clock;
    QtExecutor exec(clock);
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    const auto gui = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            exec.post([&, i] {
                if (std::this_thread::get_id() != gui) wrongThread = true;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(processUntil([&] { return order.size() == 100; }));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Posts are drained together, one wake-up for all that arrived; work posted by posted work
// waits for the next turn, so a chain of posts cannot hold the loop.
TEST(QtExecutor, WorkPostedByPostedWorkRunsOnALaterTurn) {
    vtl::testing::qtApp();
    SystemClock clock;
    QtExecutor exec(clock);
    std::vector<int> order;
    exec.post([&] {
        order.push_back(1);
        exec.post([&] { order.push_back(3); });
    });
    exec.post([&] { order.push_back(2); });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_TRUE(processUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtExecutor, TimersFollowTheContinuousClock) {
    vtl::testing::qtApp();
    ManualClock clock;
    QtExecutor exec(clock);
    std::vector<std::string> fired;
    exec.postAfter(std::chrono::hours(1), [&] { fired.push_back("late"); });
    exec.postAfter(std::chrono::hours(2), [&] { fired.push_back("later"); });
    const TimerId cancelled = exec.postAfter(std::chrono::hours(1), [&] { fired.push_back("cancelled"); });
    exec.cancel(cancelled);
    EXPECT_EQ(exec.pendingTimers(), 2u);

    // Nothing is due until the continuous clock says so (as after a suspend, where Qt's own
    // timer would still be waiting).
    exec.recheckDeadlines();
    EXPECT_TRUE(fired.empty());
    clock.advance(std::chrono::minutes(61));
    exec.recheckDeadlines();
    EXPECT_EQ(fired, std::vector<std::string>{"late"});
    clock.advance(std::chrono::hours(5));
    exec.recheckDeadlines();
    EXPECT_EQ(fired, (std::vector<std::string>{"late", "later"}));
    EXPECT_EQ(exec.pendingTimers(), 0u);
}

// A bounded wait that ends early cancels its timer on every tick: the Qt timer must then
// wait for the next deadline rather than wake the loop for the cancelled one.
TEST(QtExecutor, CancellingTheEarliestTimerArmsForTheNextOne) {
    vtl::testing::qtApp();
    ManualClock clock;
    QtExecutor exec(clock);
    const TimePoint start = clock.continuousNow();
    exec.postAfter(std::chrono::hours(2), [] {});
    const TimerId wait = exec.postAfter(std::chrono::hours(1), [] {});
    EXPECT_EQ(exec.armedDeadline(), start + std::chrono::hours(1));
    exec.cancel(wait);
    EXPECT_EQ(exec.armedDeadline(), start + std::chrono::hours(2));
    // A later timer leaves the armed one as it is.
    exec.postAfter(std::chrono::hours(3), [] {});
    EXPECT_EQ(exec.armedDeadline(), start + std::chrono::hours(2));
    clock.advance(std::chrono::hours(4));
    exec.recheckDeadlines();
    EXPECT_EQ(exec.pendingTimers(), 0u);
    EXPECT_EQ(exec.armedDeadline(), std::nullopt);
}

TEST(QtExecutor, ADueTimerFiresFromTheEventLoop) {
    vtl::testing::qtApp();
    SystemClock clock;
    QtExecutor exec(clock);
    bool fired = false;
    exec.postAfter(Duration(0), [&] { fired = true; });
    EXPECT_TRUE(processUntil([&] { return fired; }));
}

// The switch holds only while the application connects: the programs we start later do not
// inherit it, and a value the user set is neither replaced nor removed.
TEST(XcbImagesInRequests, HoldsWhileItLivesAndKeepsTheUsersOwnValue) {
    const char* name = XcbImagesInRequests::kVariable;
    const std::optional<QByteArray> users =
        qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    qunsetenv(name);
    {
        XcbImagesInRequests scope;
        EXPECT_TRUE(qEnvironmentVariableIsSet(name));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet(name));
    qputenv(name, "0");
    {
        XcbImagesInRequests scope;
        EXPECT_EQ(qgetenv(name), "0");
    }
    EXPECT_EQ(qgetenv(name), "0");
    if (users)
        qputenv(name, *users);
    else
        qunsetenv(name);
}

#ifdef VTL_SIGNAL_PROBE
// The signal probe (tests/tools/SignalProbe.cpp) as a child with its output on a pipe.
struct Probe {
    pid_t pid = -1;
    int out = -1;
    std::string seen;

    explicit Probe(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        args.insert(args.begin(), VTL_SIGNAL_PROBE);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~Probe() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // Whether the probe printed `line` within the deadline.
    bool printed(const std::string& line) {
        return testing::waitFor(
            [&] {
                pollfd p{out, POLLIN, 0};
                if (::poll(&p, 1, 0) == 1) {
                    char buf[256];
                    const ssize_t n = ::read(out, buf, sizeof buf);
                    if (n > 0) seen.append(buf, std::size_t(n));
                }
                return seen.find(line + "\n") != std::string::npos;
            },
            10s);
    }
    // Whatever it printed before it ended.
    void drain() {
        char buf[256];
        pollfd p{out, POLLIN, 0};
        for (ssize_t n; ::poll(&p, 1, 0) == 1 && (n = ::read(out, buf, sizeof buf)) > 0;)
            seen.append(buf, std::size_t(n));
    }
    // The status it ended with, if it ended within the deadline (then it is reaped).
    std::optional<int> ended(std::chrono::milliseconds deadline) {
        int status = 0;
        const bool done = testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline);
        if (!done) return std::nullopt;
        pid = -1;
        return status;
    }
};

// A termination signal ends the program within the quit's bound whatever its GUI thread does:
// before any quit exists (at once, status 0), in a start held before its loop, in a loop held
// for good (given up at the bound, naming what it was doing), and with the loop free it runs the
// whole orderly quit, during which a second signal is the quit's to hear and does not cut it
// short; a teardown that outlasts the bound is given up there.
TEST(TerminationSignals, EndTheProgramWithinTheBoundWhateverItsGuiThreadDoes) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int sent;  // SIGTERMs, the second one once the teardown runs
        int status;
        std::vector<std::string> said;
        bool givenUp;  // ended by the bound
    } cases[] = {
        {"no quit yet", {"early"}, 1, 0, {}, false},
        {"a start held before its loop",
         {"held-at-start", "500"},
         1,
         0,
         {"Received signal 15, quitting", "Quitting did not finish within 0.5 s (it was starting)"},
         true},
        {"a loop held for good",
         {"held", "500"},
         1,
         0,
         {"Quitting did not finish within 0.5 s (it was waiting for the event loop to take signal 15)"},
         true},
        {"an orderly quit", {"orderly", "5000", "300"}, 1, 3, {"Received signal 15, quitting", "QUITTING"}, false},
        {"a second signal during the quit",
         {"orderly", "5000", "1500"},
         2,
         3,
         {"Received signal 15 while quitting; quitting ends within 5 s"},
         false},
        {"a teardown past the bound",
         {"orderly", "500", "60000"},
         1,
         0,
         {"Quitting did not finish within 0.5 s (it was tearing down)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe(c.args);
        ASSERT_TRUE(probe.printed("READY")) << probe.seen;
        ::kill(probe.pid, SIGTERM);
        if (c.sent == 2) {
            ASSERT_TRUE(probe.printed("QUITTING")) << probe.seen;
            ::kill(probe.pid, SIGTERM);
        }
        const auto status = probe.ended(10s);
        ASSERT_TRUE(status) << "the signal did not end it\n" << probe.seen;
        probe.drain();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << *status << "\n" << probe.seen;
        for (const auto& line : c.said)
            EXPECT_NE(probe.seen.find(line), std::string::npos) << line << "\n" << probe.seen;
        EXPECT_EQ(probe.seen.find("did not finish") != std::string::npos, c.givenUp) << probe.seen;
    }
}

// The programs the program starts (a helper through posix_spawn, a fork's child, a desktop
// program the toolkit starts detached) get the termination signals unblocked, as a program
// expects them: blocked, a SIGTERM would never end them.
TEST(TerminationSignals, TheProgramsItStartsGetThemUnblocked) {
    Probe probe({"children"});
    const auto status = probe.ended(10s);
    ASSERT_TRUE(status) << probe.seen;
    probe.drain();
    for (const char* how : {"posix_spawn", "fork", "startDetached"}) {
        const auto at = probe.seen.find(std::string(how) + " SigBlk:");
        ASSERT_NE(at, std::string::npos) << how << "\n" << probe.seen;
        const unsigned long long blocked =
            std::strtoull(probe.seen.c_str() + probe.seen.find(':', at) + 1, nullptr, 16);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_EQ(blocked & (1ULL << (sig - 1)), 0u) << how << " starts with signal " << sig << " blocked";
    }
}
#endif

TEST(PopoverWindow, HangsBelowTheAnchorInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize size(360, 540);
    struct Case {
        QRect anchor;
        QPoint expected;
    };
    const Case cases[] = {
        {QRect(1100, 0, 180, 24), QPoint(920, 24)},    // right edges aligned
        {QRect(100, 0, 60, 24), QPoint(0, 24)},        // pushed inside on the left
        {QRect(1200, 700, 80, 24), QPoint(920, 160)},  // above an anchor with no room below it
        {QRect(1200, 400, 80, 24), QPoint(920, 260)},  // room on neither side: inside the screen
    };
    for (const auto& c : cases) EXPECT_EQ(PopoverWindow::placement(c.anchor, size, screen), c.expected);
}

// On a short monitor the popover is no taller than the room beside the strip, so that it
// neither covers the panel above nor runs off the monitor below.
TEST(PopoverWindow, IsNoTallerThanTheRoomUnderTheStrip) {
    const QSize content(360, 540);
    struct Case {
        QRect anchor, available;
        QSize expected;
    };
    const Case cases[] = {
        {QRect(1100, 0, 180, 24), QRect(0, 0, 1280, 800), content},
        {QRect(1420, 30, 180, 24), QRect(1000, 30, 600, 470), QSize(360, 446)},  // 500 tall, a 30-px panel
        {QRect(1200, 700, 80, 24), QRect(0, 0, 1280, 800), content},             // room above it
        {QRect(1100, 0, 180, 24), QRect(), content},                             // nothing known
    };
    for (const auto& c : cases) EXPECT_EQ(PopoverWindow::fittedSize(c.anchor, content, c.available), c.expected);
}

TEST(PopoverWindow, ReportsShowAndClose) {
    vtl::testing::qtApp();
    PopoverWindow popover(QSize(360, 540));
    int shows = 0, closes = 0;
    QObject::connect(&popover, &PopoverWindow::didShow, [&] { ++shows; });
    QObject::connect(&popover, &PopoverWindow::didClose, [&] { ++closes; });
    popover.showRelativeTo(QRect(900, 0, 100, 24));
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.size(), QSize(360, 540));
    popover.performClose();
    popover.performClose();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(popover.testAttribute(Qt::WA_NoMouseReplay));
}

TEST(StatusItem, ReportsMouseUpsWithTheirButtonAndControlKey) {
    vtl::testing::qtApp();
    StatusItem item;
    item.setContentView(new QWidget);
    item.setLength(80);
    item.show();
    std::vector<std::pair<bool, bool>> clicks;
    QObject::connect(&item, &StatusItem::clicked, [&] {
        ASSERT_TRUE(item.currentClick());
        clicks.emplace_back(item.currentClick()->rightMouseUp, item.currentClick()->control);
    });
    QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(&item, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseClick(&item, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    QTest::mouseClick(&item, Qt::MiddleButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}));
    EXPECT_FALSE(item.currentClick());
    EXPECT_EQ(item.width(), 80);
    // A dock is kept above normal windows by the window manager; "stays on top" would also
    // put it over full-screen ones.
    EXPECT_FALSE(item.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(item.windowFlags() & Qt::FramelessWindowHint);
}

TEST(StatusItem, StaysOnTheScreenHoweverLongItsLength) {
    vtl::testing::qtApp();
    StatusItem item;
    item.setContentView(new QWidget);
    item.setLength(32767);
    item.show();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(item.width(), avail.width());
    EXPECT_GE(item.screenRect().left(), avail.left());
    EXPECT_LE(item.screenRect().right(), avail.right());
}

TEST(DesktopAdapters, WithoutABusEverythingIsUnavailableAtOnce) {
    vtl::testing::qtApp();
    // This test describes the machine without a bus (CI); on a desktop it has nothing to say.
    if (QDBusConnection::systemBus().isConnected() || QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "a D-Bus bus is present";
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);

    QtWorkspace workspace(log);
    EXPECT_FALSE(workspace.sleepSignalAvailable());
    EXPECT_FALSE(workspace.frontmostApplicationPid());  // offscreen: no X11 display

    DBusNotificationCenter notifications;
    std::optional<NotificationCenter::Authorization> answer;
    notifications.requestAuthorization([&](const auto& a) { answer = a; });
    EXPECT_EQ(answer, (NotificationCenter::Authorization{false, "no session bus"})) << "answered before returning";
    std::optional<std::string> error;
    notifications.post("id", "title", "body", [&](const std::optional<std::string>& e) { error = e; });
    EXPECT_TRUE(error) << "nothing to show it on: reported as not shown";

    auto fallback = std::make_unique<SimulatedPowerState>();
    auto* sim = fallback.get();
    DBusPowerState power(std::move(fallback), log);
    EXPECT_FALSE(power.serviceAvailable());
    sim->setOnBattery(true);
    sim->setLowPowerModeEnabled(true);
    EXPECT_TRUE(power.isOnBattery());
    EXPECT_TRUE(power.isLowPowerModeEnabled());
}

TEST(DesktopAdapters, AWaylandSessionHasNoFrontmostApplicationAndSaysSoOnce) {
    struct Case {
        const char* waylandDisplay;
        const char* sessionType;
        bool wayland;
    };
    for (const Case& c : std::vector<Case>{{nullptr, nullptr, false},
                                           {"", "x11", false},
                                           {"wayland-0", nullptr, true},
                                           {nullptr, "wayland", true},
                                           {"", "tty", false}})
        EXPECT_EQ(QtWorkspace::isWaylandSession(c.waylandDisplay, c.sessionType), c.wayland)
            << (c.waylandDisplay ? c.waylandDisplay : "-") << " " << (c.sessionType ? c.sessionType : "-");

    vtl::testing::qtApp();
    const char* before = std::getenv("WAYLAND_DISPLAY");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    {
        QtWorkspace workspace(log);
        EXPECT_FALSE(workspace.frontmostApplicationPid());
        EXPECT_FALSE(workspace.frontmostApplicationPid());
    }
    if (saved)
        ::setenv("WAYLAND_DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(sink->count("Frontmost application not available in a Wayland session"), 1u);
}

TEST(DesktopAdapters, SleepSignalAndPowerProfileReachTheirObservers) {
    vtl::testing::qtApp();
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    QtWorkspace workspace(log);
    std::vector<std::string> events;
    auto sleep = workspace.observeWillSleep([&] { events.push_back("sleep"); });
    auto wake = workspace.observeDidWake([&] { events.push_back("wake"); });
    workspace.deliverPrepareForSleep(true);
    workspace.deliverPrepareForSleep(false);
    wake.cancel();
    workspace.deliverPrepareForSleep(false);
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));

    DBusPowerState power(std::make_unique<SimulatedPowerState>(), log);
    int changes = 0;
    auto observer = power.observePowerStateChange([&] { ++changes; });
    power.setActiveProfile(QStringLiteral("balanced"));
    EXPECT_EQ(changes, 1);  // the service's first answer replaces the fallback's
    power.setActiveProfile(QStringLiteral("performance"));
    EXPECT_EQ(changes, 1);  // low-power mode did not change
    power.setActiveProfile(QStringLiteral("power-saver"));
    EXPECT_TRUE(power.isLowPowerModeEnabled());
    power.setActiveProfile(QStringLiteral("performance"));
    EXPECT_FALSE(power.isLowPowerModeEnabled());
    EXPECT_EQ(changes, 3);
    observer.cancel();
    power.setActiveProfile(QStringLiteral("power-saver"));
    EXPECT_EQ(changes, 3);
}

// Process names in the order of the user's locale, case ignored; equal names keep their order.
TEST(QtTextCollator, ProcessNamesInTheLocalesOrder) {
    struct Case {
        const char* locale;
        std::vector<int> order;
    };
    // German puts Ä with A and É with E; Swedish puts Ä after Z.
    const Case cases[] = {{"de_DE", {2, 4, 5, 6, 1, 3, 7}}, {"sv_SE", {2, 4, 5, 1, 3, 7, 6}}};
    for (const auto& c : cases) {
        std::vector<ProcessSnapshot> list;
        int pid = 0;
        for (const char* name : {"Banana", "apple", "\xc3\x89mile", "Apple", "apple", "\xc3\x84rger", "zeta"}) {
            ProcessSnapshot s;
            s.pid = ++pid;
            s.name = name;
            list.push_back(s);
        }
        QtTextCollator collator{QLocale(QString::fromLatin1(c.locale))};
        ProcessManager::sortForDisplay(list, collator);
        std::vector<int> order;
        for (const auto& p : list) order.push_back(p.pid);
        EXPECT_EQ(order, c.order) << c.locale;
    }
}

}  // namespace
}  // namespace vtl

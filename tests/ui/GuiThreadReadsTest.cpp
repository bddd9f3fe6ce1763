// The GUI thread touches no file once the program has started: the real program (menu-bar
// controller, strip, popover and every page) over this machine's kernel and a settings file in
// a folder of the test's own, on a real event loop with worker threads, while the file layer
// reports every read and write made on the GUI thread. A read there would hold the event loop
// for as long as its driver takes, a save for as long as the disk takes to sync.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Controllers/MenuBarController.h"
#include "Models/FanControlSpec.h"
#include "UiTestSupport.h"
#include "Views/Popover/Processes/ProcessTab.h"
#include "Views/Popover/Settings/SettingsControls.h"
#include "Views/PopoverView.h"
#include "platform/Platform.h"
#include "platform/async/Clock.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/PkexecAuthorization.h"
#include "platform/linux/ReadWatch.h"
#include "platform/linux/SystemdServiceRegistration.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/qt/QtExecutor.h"
#include "support/Scratch.h"
#include "support/SlowDisk.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::runEventsBriefly;

// The real program after start-up (its first tick is in), its settings saved through a disk
// the test may hold.
class GuiThreadFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApp();
        home = testing::makeScratchFolder("vtl-gui-files");
        start(makeLinuxPlatform(rt, "/", makeStore()));
    }

    std::unique_ptr<JsonFileUserDefaults> makeStore() {
        auto store = std::make_unique<JsonFileUserDefaults>(home / "defaults.json", log, clock, disk.writer());
        settings = store.get();
        return store;
    }

    void start(std::unique_ptr<Platform> made) {
        platform = std::move(made);
        DisplayPreferences stored;
        stored.hasCompletedFirstRunLanguage = true;
        stored.hogDetectorEnabled = true;
        stored.refreshIntervalSeconds = 0.5;
        stored.save(*platform->defaults);
        controller = std::make_unique<MenuBarController>(rt, *platform, &localization);
        counted = controller->coordinator().cpu().latest.subscribe([this](const auto&) { ++cpuReadings; });
        // Start-up is over once the first tick is in.
        ASSERT_TRUE(testing::waitFor([&] { return cpuReadings >= 1; }, 10s, runEventsBriefly));
        settings->flush();
        sysfs::ReadWatch::watch(std::this_thread::get_id(), [this](const std::string& path) {
            std::lock_guard lock(mutex);
            touched.push_back(path);
        });
    }

    void TearDown() override {
        sysfs::ReadWatch::stop();
        disk.release();
        if (controller) controller->coordinator().cancelRefreshTask();
        counted.cancel();
        // As the program ends: samples under way finish and are taken while their monitors
        // stand; nothing runs on the event loop once they are gone.
        workers.waitIdle();
        runEventsBriefly();
        // Those events may have begun another sample (a due timer): as the program does after
        // its event loop, let it finish while its monitor stands, with no event run in between.
        workers.waitIdle();
        controller.reset();
        workers.waitIdle();
        platform.reset();
        testing::removeTree(home);
    }

    // The settings as the file holds them.
    DisplayPreferences saved() {
        JsonFileUserDefaults file(home / "defaults.json", log, clock);
        return DisplayPreferences::load(file, log.category("test"), clock.wallNow());
    }

    // Fails for each file touched on the GUI thread since the last look.
    void expectNoneTouched(const std::string& when) {
        std::lock_guard lock(mutex);
        for (const auto& path : touched) ADD_FAILURE() << "file touched on the GUI thread " << when << ": " << path;
        touched.clear();
    }

    MetricsCoordinator& coordinator() { return controller->coordinator(); }

    SystemClock clock;
    QtExecutor main{clock};
    Log log{std::make_shared<MemoryLogSink>()};
    ThreadWorkerPool workers{2};
    Runtime rt{main, clock, workers, log};
    fs::path home;
    testing::SlowDisk disk;
    JsonFileUserDefaults* settings = nullptr;
    std::unique_ptr<Platform> platform;
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<MenuBarController> controller;
    int cpuReadings = 0;
    Cancellable counted;
    std::mutex mutex;
    std::vector<std::string> touched;
};

TEST_F(GuiThreadFiles, NoneAfterStartUpOnAnyPageTickSaveOrClose) {
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    for (PopoverSection section : popover_section::allCases()) {
        if (!view->visibleSections().contains(section)) continue;
        const std::string page(popover_section::rawValue(section));
        controller->handleStatusItemClick(StatusItem::Click{false, false});
        ASSERT_TRUE(controller->popover().isShown());
        view->select(section);
        // A setting changed on each page is saved.
        coordinator().preferences.modify([](DisplayPreferences& p) {
            p.hogCPUThreshold = p.hogCPUThreshold < 0.9 ? p.hogCPUThreshold + 0.05 : 0.1;
        });
        const int before = cpuReadings;
        EXPECT_TRUE(testing::waitFor([&] { return cpuReadings >= before + 2; }, 10s, runEventsBriefly))
            << "two ticks on the " << page << " page";
        controller->popover().performClose();
        // The closed popover's mode is chosen from the power source.
        EXPECT_TRUE(testing::waitFor(
            [&] { return coordinator().pollingMode().value() != MetricsCoordinator::PollingMode::active; }, 10s,
            runEventsBriefly));
        expectNoneTouched("with the " + page + " page");
    }
    settings->flush();
    EXPECT_EQ(saved().hogCPUThreshold, coordinator().preferences.value().hogCPUThreshold);
}

// The strip's click opens the popover at once while a save waits on a slow disk, and the newest
// settings reach the file once the disk lets them through.
TEST_F(GuiThreadFiles, ThePopoverOpensWhileASaveWaitsOnTheDisk) {
    const std::size_t before = disk.writes().size();
    disk.hold();
    controller->toggleMiniWidget();
    ASSERT_TRUE(testing::waitFor([&] { return disk.waiting() == 1; }, 10s, runEventsBriefly));
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    EXPECT_TRUE(controller->popover().isShown());
    EXPECT_EQ(disk.waiting(), 1) << "the save still waits";
    controller->toggleMiniWidget();
    controller->toggleMiniWidget();
    controller->popover().performClose();
    expectNoneTouched("while a save waits");
    disk.release();
    settings->flush();
    const auto writes = disk.writes();
    EXPECT_EQ(writes.size() - before, 2u) << "the one waiting, then the newest of the changes made meanwhile";
    for (const auto& w : writes) EXPECT_NE(w.thread, std::this_thread::get_id());
    EXPECT_TRUE(saved().miniWidgetEnabled);
}

// A priority change made on the process page reads the process's files and sets its threads
// off the GUI thread; the memory relief measures the program's size off it too.
TEST_F(GuiThreadFiles, NoneForAPriorityChangeOrAMemoryRelief) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe in the child of a process with threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child};
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    view->select(PopoverSection::processes);
    auto* page = view->findChild<ProcessTab*>();
    ASSERT_NE(page, nullptr);
    auto listed = [&]() -> std::optional<ProcessSnapshot> {
        for (const auto& p : coordinator().processes().processes.value())
            if (p.pid == child) return p;
        return std::nullopt;
    };
    ASSERT_TRUE(testing::waitFor([&] { return listed().has_value(); }, 10s,
                                 [&] {
                                     page->refreshNow();
                                     runEventsBriefly();
                                 }));
    const int nice = std::min(listed()->nice + 1, ProcessManager::kMaximumNice);
    page->requestRenice(*listed(), nice);
    ASSERT_TRUE(page->pendingRenice());
    page->applyRenice(*page->pendingRenice());
    EXPECT_TRUE(testing::waitFor([&] { return listed() && listed()->nice == nice; }, 10s, runEventsBriefly));
    EXPECT_FALSE(page->alertError()) << page->alertError().value_or("");
    controller->popover().performClose();
    expectNoneTouched("for a priority change");

    coordinator().memoryPressure().relieveOwnProcess();
    EXPECT_TRUE(testing::waitFor([&] { return coordinator().memoryPressure().lastReliefAt.value().has_value(); }, 10s,
                                 runEventsBriefly));
    expectNoneTouched("for a memory relief");
}

// What runs with administrator rights, over this machine: the memory page's purge with a helper
// of the test's own and a stand-in for pkexec that runs the helper it is given (whether each is
// installed is looked at, and the launcher started and waited for, off the GUI thread, and the
// outcome shows on the page); the fan helper's registration, whose root step is looked at first.
class GuiThreadPrivileged : public GuiThreadFiles {
  protected:
    void SetUp() override {
        testing::qtApp();
        home = testing::makeScratchFolder("vtl-gui-purge");
        helper = home / "purge-helper";
        launcher = home / "pkexec";
        auto made = makeLinuxPlatform(rt, "/", makeStore());
        made->authorization = std::make_unique<PkexecAuthorization>(main, helper.string(), launcher.string());
        SystemdServiceRegistration::Config services;
        services.root = home;
        services.unitName = "vantorel-fan-helper.service";
        services.clientGroup = "vantorel-fan";
        // Not root's, so never worth a password: the registration ends at the look.
        services.registrar = std::make_shared<PkexecAuthorization>(main, (home / "register-step").string(),
                                                                   launcher.string());
        made->services = std::make_unique<SystemdServiceRegistration>(std::move(services));
        start(std::move(made));
    }

    static void install(const fs::path& path, bool there, const std::string& body) {
        fs::remove(path);
        if (!there) return;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    fs::path helper;
    fs::path launcher;
};

TEST_F(GuiThreadPrivileged, APurgeFromTheMemoryPageTouchesNone) {
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    view->select(PopoverSection::memory);
    auto* button = view->findChild<QAbstractButton*>(QStringLiteral("purgeButton"));
    auto* resultTitle = view->findChild<QLabel*>(QStringLiteral("purgeResultTitle"));
    auto* errorText = view->findChild<QLabel*>(QStringLiteral("purgeErrorText"));
    ASSERT_TRUE(button && resultTitle && errorText);
    auto& purge = coordinator().memoryPurge();
    struct Case {
        const char* name;
        bool helperThere;
        bool launcherThere;
        std::string error;  // how the page's error begins; none for a purge that ran
    };
    const Case cases[] = {
        {"installed", true, true, ""},
        {"no helper", false, true, helper.string() + " nicht gefunden."},
        {"no pkexec", true, false, launcher.string() + " nicht gefunden."},
        {"neither", false, false, helper.string() + " nicht gefunden."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(helper, c.helperThere, "exit 0");
        install(launcher, c.launcherThere, "shift\nexec \"$@\"");
        purge.lastResult.set(std::nullopt);
        purge.lastError.set(std::nullopt);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(testing::waitFor(
            [&] { return !purge.isRunning.value() && (purge.lastResult.value() || purge.lastError.value()); }, 10s,
            runEventsBriefly));
        runEventsBriefly();
        if (c.error.empty()) {
            EXPECT_FALSE(purge.lastError.value()) << purge.lastError.value()->localizedDescription();
            EXPECT_TRUE(resultTitle->isVisibleTo(view));
            EXPECT_FALSE(resultTitle->text().isEmpty());
            EXPECT_FALSE(errorText->isVisibleTo(view));
        } else {
            EXPECT_TRUE(errorText->isVisibleTo(view));
            EXPECT_EQ(errorText->text().toStdString().substr(0, c.error.size()), c.error);
            EXPECT_FALSE(resultTitle->isVisibleTo(view));
        }
        expectNoneTouched(std::string("for a purge with ") + c.name);
    }
    controller->popover().performClose();
}

TEST_F(GuiThreadPrivileged, AFanHelperRegistrationTouchesNone) {
    install(home / "register-step", true, "exit 0");
    install(launcher, true, "shift\nexec \"$@\"");
    FanHelperInstaller* installer = coordinator().fanControl().helperInstaller();
    ASSERT_NE(installer, nullptr);
    installer->registerHelper();
    ASSERT_TRUE(testing::waitFor([&] { return !installer->isRegistering.value(); }, 10s, runEventsBriefly));
    ASSERT_TRUE(installer->lastError.value());
    EXPECT_EQ(installer->lastError.value()->kind, FanHelperProblem::Kind::notInstalled);
    expectNoneTouched("for a fan helper registration");
}

// The program's own files, past start-up: the launch-at-login entry, the fan audit and an
// export, over the simulated Mac (whose fans take writes) with the home folder the test's own.
// Each is written off the GUI thread, and on a thread of its own rather than the pool's: with
// every worker of the pool held (two hung reads), each still completes.
class GuiThreadOwnFiles : public GuiThreadFiles {
  protected:
    void SetUp() override {
        testing::qtApp();
        home = testing::makeScratchFolder("vtl-gui-own-files");
        if (const char* data = std::getenv("XDG_DATA_HOME")) savedDataHome = data;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        auto mac = makeSimulatedMac(rt, makeStore());
        mac->loginItem = std::make_unique<XdgAutostartLoginItem>(home / "autostart", "/usr/bin/vantorel");
        // Fan control as a user who allowed it on this model and switched it on.
        mac->defaults->set("fanControl.consent", true);
        mac->defaults->set("fanControl.enabled", true);
        mac->defaults->set("fanControl.spec", FanControlSpec::verified().toJSON());
        mac->defaults->set("fanControl.verifiedModel", "Mac14,12");
        start(std::move(mac));
    }
    void TearDown() override {
        releasePool();
        GuiThreadFiles::TearDown();
        if (savedDataHome)
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // Every worker of the pool waits until released.
    void holdPool() {
        for (int i = 0; i < 2; ++i)
            workers.submit([this] {
                ++holding;
                poolReleased.wait();
            });
        ASSERT_TRUE(testing::waitFor([&] { return holding == 2; }, 10s, runEventsBriefly));
    }
    void releasePool() {
        if (!poolHeld) return;
        poolHeld = false;
        releasing.set_value();
    }

    std::string audit() {
        std::ifstream in(home / "data" / "Vantorel" / "fan-audit.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::optional<std::string> savedDataHome;
    std::atomic<int> holding{0};
    bool poolHeld = true;
    std::promise<void> releasing;
    std::shared_future<void> poolReleased = releasing.get_future().share();
};

TEST_F(GuiThreadOwnFiles, LaunchAtLoginAFanWriteAndAnExportTouchNoneAndWaitForNoWorker) {
    holdPool();
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    view->select(PopoverSection::settings);
    auto* launch = view->findChild<ToggleSwitch*>(QStringLiteral("launchAtLoginSwitch"));
    ASSERT_NE(launch, nullptr);
    QTest::mouseClick(launch, Qt::LeftButton, {}, launch->rect().center());
    EXPECT_TRUE(testing::waitFor([&] { return coordinator().loginItem().isEnabled.value(); }, 10s, runEventsBriefly))
        << "the entry is written while the pool is held";
    EXPECT_TRUE(fs::exists(home / "autostart" / "com.vantorel.app.desktop"));
    EXPECT_TRUE(launch->isChecked());
    EXPECT_TRUE(coordinator().preferences.value().launchAtLogin);
    controller->popover().performClose();

    coordinator().fanControl().setManual(0, 2000);
    EXPECT_EQ(coordinator().fanControl().forcedTargets().value(), (std::map<int, int>{{0, 2000}}));
    EXPECT_TRUE(testing::waitFor([&] { return audit().find("\tset-target\tF0Tg\t2000\tok\t") != std::string::npos; },
                                 10s, runEventsBriefly))
        << audit();

    // Told after the deadline, too, when it waits for the pool.
    auto exported = std::make_shared<std::optional<std::error_code>>();
    coordinator().writeHistoryCSV(home / "history.csv", [exported](std::error_code e) { *exported = e; });
    EXPECT_TRUE(testing::waitFor([&] { return exported->has_value(); }, 10s, runEventsBriefly))
        << "the export is written while the pool is held";
    EXPECT_EQ(exported->value_or(std::make_error_code(std::errc::timed_out)), std::error_code());
    EXPECT_TRUE(fs::exists(home / "history.csv"));

    releasePool();
    coordinator().fanControl().restoreAuto();
    expectNoneTouched("for launch at login, a fan write or an export");
}

}  // namespace
}  // namespace vtl

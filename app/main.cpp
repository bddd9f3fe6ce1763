#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>

#include "Controllers/AppDelegate.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/PaintThreads.h"
#include "Views/VTLTheme.h"
#include "platform/FileSystem.h"
#include "platform/HomeFolders.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/QuitDeadline.h"
#include "platform/QuitOnSignal.h"
#include "platform/TerminationSignals.h"
#include "platform/Version.h"
#include "platform/async/Clock.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/LinuxPowerState.h"
#include "platform/qt/DBusNotificationCenter.h"
#include "platform/qt/DBusPowerState.h"
#include "platform/qt/InstanceLock.h"
#include "platform/qt/LogindSleepInhibitor.h"
#include "platform/qt/PackageKitClient.h"
#include "platform/qt/QtExecutor.h"
#include "platform/qt/QtTextCollator.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/qt/UpdateCheckDialog.h"
#include "platform/qt/XcbImageTransfer.h"
#include "platform/sim/SimulatedServiceRegistration.h"

namespace {

// The program as the user started it, to name in advice on how to start it.
std::string startCommand(const char* argv0) { return argv0 && *argv0 ? argv0 : "Vantorel"; }

// The toolkit's platform that QT_QPA_PLATFORM asks for: the first of its choices, without options.
std::string_view requestedPlatform() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    std::string_view p = qpa ? qpa : "";
    return p.substr(0, p.find_first_of(";:"));
}

bool isSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The command line: the program's own options, and the toolkit's, which QApplication takes
// from it later (a toolkit option with a value: "-style fusion" or "-style=fusion", with one
// dash or two).
struct CommandLine {
    bool help = false;
    bool version = false;
    std::string display;   // the X display -display names, if it names one
    std::string platform;  // the toolkit's platform -platform names, if it names one
    std::string error;     // what is wrong with it, if anything
};

CommandLine parseCommandLine(int argc, char** argv) {
    static constexpr std::string_view kToolkitWithValue[] = {
        "platform",  "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry", "qwindowicon",
        "icon",      "qwindowtitle",       "title",         "session", "display",         "name",     "style",
        "stylesheet"};
    static constexpr std::string_view kToolkitFlags[] = {"reverse", "widgetcount", "sync",
                                                         "nograb",  "dograb",      "testability"};
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
            continue;
        }
        if (a == "--version") {
            line.version = true;
            continue;
        }
        if (!a.starts_with("-") || a == "-" || a == "--") {
            line.error = "unexpected argument \"" + std::string(a) + "\"";
            return line;
        }
        std::string_view name = a.substr(a.starts_with("--") ? 2 : 1);
        const auto equals = name.find('=');
        const bool valueAttached = equals != std::string_view::npos;
        name = name.substr(0, equals);
        if (std::ranges::find(kToolkitFlags, name) != std::end(kToolkitFlags) && !valueAttached) continue;
        if (name == "qmljsdebugger" && valueAttached) continue;
        if (std::ranges::find(kToolkitWithValue, name) == std::end(kToolkitWithValue)) {
            line.error = "unknown option " + std::string(a.substr(0, a.find('=')));
            return line;
        }
        std::string_view value;
        if (valueAttached) {
            value = a.substr(a.find('=') + 1);
        } else {
            if (i + 1 >= argc || !*argv[i + 1]) {
                line.error = std::string(a) + " needs a value";
                return line;
            }
            value = argv[++i];
        }
        if (name == "display") line.display = value;
        if (name == "platform") line.platform = value;
    }
    return line;
}

// The command line without its -platform options, which QT_QPA_PLATFORM then stands for: the
// toolkit takes the command line's over the environment, and the start below may have to
// replace the one asked for. `argv` keeps its terminating null.
void dropPlatformOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const std::string_view name = a.substr(a.starts_with("--") ? 2 : 1);
        if (name == "platform") {
            ++i;  // and its value
            continue;
        }
        if (name.starts_with("platform=")) continue;
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

std::string usage() {
    return "Usage: Vantorel [--help | --version] [toolkit options]\n"
           "A system monitor at the top edge of the screen: a strip of live readings, with a popover\n"
           "and a dashboard behind it. It needs an X11 session, or Xwayland.\n"
           "\n"
           "  (no option)            show the strip; a second start on the same display brings\n"
           "                         the running one's window forward (its popover, or its\n"
           "                         language picker while that asks), or says that it does\n"
           "                         not answer\n"
           "  -h, --help             print this help and exit\n"
           "  --version              print the version and exit\n"
           "  -display DISPLAY       show it on this X display instead of the one DISPLAY names\n"
           "\n"
           "The Qt toolkit's own options (-platform, -style and the others) are passed to it;\n"
           "a Wayland platform, by -platform or QT_QPA_PLATFORM, is shown through Xwayland.\n"
           "VANTOREL_PLATFORM=sim shows a simulated machine instead of this one.\n";
}

int refuse(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    return 1;
}

// The quit, until it has ended. The toolkit ends the program itself, from inside its event loop,
// when its display's connection breaks (the X server went with the session): the orderly quit
// never runs then, but the program's exit still names the writes it loses and removes their
// temporary files.
std::atomic<vtl::QuitDeadline*> g_quitNotEnded{nullptr};

void onExitWithoutQuit() {
    if (vtl::QuitDeadline* quit = g_quitNotEnded.exchange(nullptr))
        quit->giveUp("The program is being ended by its toolkit (the display's connection broke), without its quit");
}

#ifdef VTL_TEST_HOOKS_PROGRAM
// A test build's own program, run from its build folder, may be pointed at a machine root and a
// fan helper of a test's own (the end-to-end test of fan control): VANTOREL_TEST_ROOT and
// VANTOREL_TEST_FANHELPER_SOCKET. An installed copy is another file, so the environment can never
// point it at another helper.
std::unique_ptr<vtl::Platform> testPlatform(vtl::Runtime& rt) {
    const char* root = std::getenv("VANTOREL_TEST_ROOT");
    const char* socket = std::getenv("VANTOREL_TEST_FANHELPER_SOCKET");
    if (!root || !*root || !socket || !*socket) return nullptr;
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/self/exe", ec) != std::filesystem::path(VTL_TEST_HOOKS_PROGRAM))
        return nullptr;
    auto platform = vtl::makeLinuxPlatform(rt, root);
    // The test's helper runs as the test's user; its unit is enabled and open to this user.
    platform->services = std::make_unique<vtl::SimulatedServiceRegistration>();
    platform->fanHelperSocket = socket;
    platform->fanHelperUid = ::getuid();
    rt.log.category("app").notice("Test build: machine root {}, fan helper at {}", root, socket);
    return platform;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: SIGTERM, SIGINT and SIGHUP are blocked in every thread and heard
    // by one of their own, so that no thread held by a disk keeps a quit from starting. Until
    // the quit below takes them, one ends the program at once with status 0.
    vtl::TerminationSignals terminationSignals;

    // The command line first, answered anywhere, with or without a display: help, the version
    // (bug reports and scripts ask for it) and a bad line start nothing.
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "Vantorel: %s\n\n%s", line.error.c_str(), usage().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("Vantorel %.*s\n", static_cast<int>(vtl::kVersion.size()), vtl::kVersion.data());
        return 0;
    }
    // The display the command line names is the program's display: the check below, the
    // instance lock, the toolkit, our own X connections and the programs we start all find it
    // where they look for the display, in DISPLAY. Set while nothing else runs yet.
    if (!line.display.empty()) ::setenv("DISPLAY", line.display.c_str(), 1);
    // The same for the platform the command line names: one place to read it from and to set.
    if (!line.platform.empty()) {
        ::setenv("QT_QPA_PLATFORM", line.platform.c_str(), 1);
        dropPlatformOptions(argc, argv);
    }
    // The strip docks and reserves screen space through X11 properties: under Wayland the
    // program runs through Xwayland, also where the session asks every Qt program for the
    // native Wayland backend, and a Wayland session without it cannot show the strip. Another
    // platform asked for by name (offscreen) is left to the toolkit.
    const std::string_view platformName = requestedPlatform();
    const bool throughX11 = platformName.empty() || platformName == "xcb" || platformName.starts_with("wayland");
    vtl::SystemClock clock;
    std::unique_ptr<vtl::InstanceLock> instance;
    if (throughX11) {
        if (!isSet("DISPLAY")) {
            if (isSet("WAYLAND_DISPLAY"))
                return refuse(
                    "Vantorel needs an X server: this Wayland session has none (DISPLAY is empty); enable Xwayland "
                    "in the compositor and start Vantorel again.");
            return refuse(
                "Vantorel needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are "
                "empty, and no -display is given); on a machine without a screen, run it under a virtual X server: xvfb-run -a " +
                startCommand(argv[0]));
        }
        if (platformName != "xcb" && (isSet("WAYLAND_DISPLAY") || !platformName.empty()))
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // One program per user and display: a second start brings the running one forward.
        instance = std::make_unique<vtl::InstanceLock>(::getuid(), clock);
        switch (instance->claim()) {
            case vtl::InstanceLock::Claim::noServer:
                return refuse(std::string("Vantorel cannot open the display \"") + std::getenv("DISPLAY") + "\" (" +
                              (line.display.empty() ? "DISPLAY" : "-display") +
                              "): no X server answers there, or it refused the connection.");
            case vtl::InstanceLock::Claim::handedOver:
                // The running one shows its popover, or brings its language picker forward while
                // that asks; either way it is the window in front, and it said so.
                std::puts("Vantorel is already running on this display: its window is brought forward.");
                return 0;
            case vtl::InstanceLock::Claim::noAnswer:
                return refuse(fmt::format(
                    "Vantorel is already running on this display, but it did not answer within {:g} s, so its window "
                    "was not brought forward: it may be waiting for a disk or a network folder that does not "
                    "answer. Try again later, or end it.",
                    vtl::toSeconds(vtl::InstanceLock::kAnswerWithin)));
            case vtl::InstanceLock::Claim::owned:
            case vtl::InstanceLock::Claim::unsupported: break;
        }
    }

    // Root run with another user's folders keeps everything in root's own home: decided before
    // the toolkit and the libraries under it read the environment.
    vtl::useOwnHomeWhenRunAsRoot();
    std::optional<vtl::XcbImagesInRequests> imagesInRequests(std::in_place);
    QApplication app(argc, argv);
    imagesInRequests.reset();
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    QApplication::setApplicationVersion(
        QString::fromUtf8(vtl::kVersion.data(), static_cast<qsizetype>(vtl::kVersion.size())));
    QApplication::setQuitOnLastWindowClosed(false);
    // Windows belong to the installed desktop entry and show its icon (the theme's, else ours).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vantorel.app"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("com.vantorel.app"), QIcon(QStringLiteral(":/com.vantorel.app.svg"))));
    vtl::VTLTheme::install(app);
    vtl::limitPaintThreads();

    vtl::QtExecutor mainExecutor(clock);
    vtl::Log log(vtl::Log::systemSink());
    if (!std::getenv("VANTOREL_DEBUG")) log.setMinimumLevel(vtl::LogLevel::info);
    int exitCode = 0;
    // Quitting ends within a bound, whatever a disk or driver is doing; a signal the held GUI
    // thread never takes ends the program the same way, naming what it gives up.
    vtl::QuitDeadline quit(log, clock);
    g_quitNotEnded.store(&quit);
    std::atexit(onExitWithoutQuit);
    {
        // From here a signal starts the quit's bound at once and asks the event loop to quit;
        // the delegate, once there, runs the orderly quit. Made before everything that saves at
        // the end, so that a second signal during the quit is the quit's to hear.
        vtl::AppDelegate* running = nullptr;  // GUI thread only
        vtl::QuitOnSignal onSignal(quit, log, mainExecutor, [&running] {
            if (running) running->terminate();
        });
        terminationSignals.hear([&onSignal](int sig) { onSignal.signalled(sig); });
        // The samples of a tick are short: two threads keep one slow read from holding up the
        // others, and wake fewer threads than one per engine. A job still busy when a tick has
        // stopped waiting for its samples holds its own thread only: a spare takes its place.
        vtl::ThreadWorkerPool workers(2, vtl::MetricsCoordinator::workerSpares(clock));
        vtl::Runtime rt{mainExecutor, clock, workers, log};
        std::unique_ptr<vtl::Platform> platform;
#ifdef VTL_TEST_HOOKS_PROGRAM
        platform = testPlatform(rt);
#endif
        if (!platform) platform = vtl::makePlatformFromEnvironment(rt);

        // The desktop's own sources replace the bus-less stand-ins of the Linux platform.
        auto workspace = std::make_unique<vtl::QtWorkspace>(log);
        vtl::QtWorkspace* workspaceRaw = workspace.get();
        auto wake = workspaceRaw->observeDidWake([&mainExecutor] { mainExecutor.recheckDeadlines(); });
        platform->workspace = std::move(workspace);
        platform->notifications = std::make_unique<vtl::DBusNotificationCenter>();
        platform->collator = std::make_unique<vtl::QtTextCollator>();
        platform->updateCheckPresenter = std::make_unique<vtl::UpdateCheckDialog>();
        if (!platform->isSimulated) {
            platform->packages =
                std::make_unique<vtl::PackageKitClient>(QDBusConnection::systemBus(), vtl::runningProgramPath(), log);
        }
        if (!platform->isSimulated) platform->sleepInhibitor = std::make_unique<vtl::LogindSleepInhibitor>(log);
        if (!platform->isSimulated) {
            auto fallback = platform->powerState ? std::move(platform->powerState)
                                                 : std::make_unique<vtl::LinuxPowerState>(platform->root);
            platform->powerState = std::make_unique<vtl::DBusPowerState>(std::move(fallback), log);
        }

        {
            vtl::AppDelegate delegate(rt, *platform);
            running = &delegate;
            QMetaObject::invokeMethod(
                &app, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
            if (instance) {
                QObject::connect(instance.get(), &vtl::InstanceLock::reopenRequested, &app,
                                 [&delegate] { delegate.applicationShouldHandleReopen(); });
                instance->listen();
            }
            mainExecutor.post([&onSignal] { onSignal.loopRunning(); });
            // A signal during the start: the loop is not run at all.
            if (!onSignal.asked()) exitCode = app.exec();
            running = nullptr;
            // The quit has begun: a new start starts from here on, instead of asking this one
            // to show itself, and what is left has the bound.
            onSignal.quitting();
            instance.reset();
            quit.begin();
            quit.step("handing the fans back");
            delegate.applicationWillTerminate();
            // A sample may still run on a worker; let it finish before its monitor goes.
            quit.step("waiting for the workers' last jobs");
            workers.waitIdle();
            quit.step("closing the windows and services, and the writes they asked for");
        }
        wake.cancel();
        quit.step("saving the settings");
        platform.reset();
        quit.step("ending");
        // Still the quit's, once what heard them for it has gone.
        terminationSignals.hear([&quit](int sig) { quit.signalled(sig); });
    }
    const int status = quit.finished(exitCode);
    g_quitNotEnded.store(nullptr);
    // The program ends now: a signal from here on has nothing left to end.
    terminationSignals.hear([](int) {});
    return status;
}

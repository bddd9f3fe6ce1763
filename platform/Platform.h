#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Authorization.h"
#include "platform/DiskSpace.h"
#include "platform/FanHelperInstallation.h"
#include "platform/HIDSensors.h"
#include "platform/HostStatistics.h"
#include "platform/IORegistry.h"
#include "platform/IOReport.h"
#include "platform/LoginItem.h"
#include "platform/MemoryPressureSource.h"
#include "platform/NetworkInterfaces.h"
#include "platform/NotificationCenter.h"
#include "platform/PackageManager.h"
#include "platform/PowerSources.h"
#include "platform/PowerState.h"
#include "platform/ProcessInfo.h"
#include "platform/Runtime.h"
#include "platform/SMCService.h"
#include "platform/ServiceRegistration.h"
#include "platform/SleepInhibitor.h"
#include "platform/SysctlProvider.h"
#include "platform/TextCollator.h"
#include "platform/ThermalStateSource.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace vtl {

// Every source of the machine, made once at start and handed down. A new source is a member
// here that both factories (Linux and simulated) fill in.
struct Platform {
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SysctlProvider> sysctl;
    // Providers are registered by each source at start (see ProviderIORegistry).
    std::unique_ptr<ProviderIORegistry> registry;
    // Per-CPU ticks, page counts and the page size.
    std::unique_ptr<HostStatistics> host;
    // Memory-pressure level changes, delivered on the main executor.
    std::unique_ptr<MemoryPressureSource> pressure;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<PowerState> powerState;
    std::unique_ptr<NotificationCenter> notifications;
    // The SMC user client (absent: no driver; readers then run without SMC access).
    std::unique_ptr<SMCService> smc;
    // Temperature services of the HID event system (absent: the HID fallback is off).
    std::unique_ptr<HIDSensors> hid;
    // Performance-state residencies for the cluster clocks (absent: no clocks).
    std::unique_ptr<IOReport> ioreport;
    // The system's thermal state (absent: always nominal).
    std::unique_ptr<ThermalStateSource> thermal;
    // The interface-address list with counters and kinds.
    std::unique_ptr<NetworkInterfaces> network;
    // Power-source information (which source powers the machine, the battery's description).
    std::unique_ptr<PowerSources> power;
    // Runs the memory purge's helper with administrator rights.
    std::unique_ptr<Authorization> authorization;
    // The program as an item the desktop starts at login. Shared: its status is read at start on
    // a thread that a hung home folder may hold past the program's end.
    std::shared_ptr<LoginItem> loginItem;
    // The distribution's package manager, asked for updates of this program (the Qt side
    // brings PackageKit; without it, none), the dialog of a requested check (none without a
    // user interface), and the update component's own settings.
    std::unique_ptr<PackageManager> packages;
    std::unique_ptr<UpdateCheckPresenter> updateCheckPresenter;
    std::unique_ptr<UserDefaults> updateSettings;
    // The process table, per-process details and thread priorities.
    std::unique_ptr<ProcessInfo> processes;
    // The user's locale's order of texts (the Qt side brings it; without it, ASCII folding).
    std::unique_ptr<TextCollator> collator;
    // How full the system and home file systems are.
    std::unique_ptr<DiskSpace> diskSpace;
    // The fan helper as a service of the system's service manager.
    std::unique_ptr<ServiceRegistration> services;
    // Where the fan helper listens, and the user it must run as: the installed helper's socket,
    // served by root. Only a test build's own program may be pointed elsewhere.
    std::string fanHelperSocket = std::string(fanhelper_installation::socketPath);
    uid_t fanHelperUid = 0;
    // Holds off sleep while fans are handed back to automatic control.
    std::unique_ptr<SleepInhibitor> sleepInhibitor;

    // The machine root that the Linux sources read under ("/" in the app, fixtures in tests).
    std::filesystem::path root = "/";
    // Set by tests (or XCTestConfigurationFilePath in the environment): no sleep/wake
    // observers, no notification centre, placeholder system information.
    bool isTestHost = false;
    bool isSimulated = false;
};

// The real machine. `defaults` is the user's settings store (a temporary one in tests); with
// one given, the update settings are kept in memory too instead of in the user's files.
std::unique_ptr<Platform> makeLinuxPlatform(Runtime& rt, const std::filesystem::path& root = "/",
                                            std::unique_ptr<UserDefaults> defaults = nullptr);
// A two-cluster Mac with SMC, fans, battery and GPU, driven by a model. Defaults are in memory
// unless given.
std::unique_ptr<Platform> makeSimulatedMac(Runtime& rt, std::unique_ptr<UserDefaults> defaults = nullptr);
// VANTOREL_PLATFORM=sim chooses the simulated Mac.
std::unique_ptr<Platform> makePlatformFromEnvironment(Runtime& rt);
bool environmentMarksTestHost();
// What the login item starts: the installed program, else (a build run from its folder) this
// very program.
std::string loginProgramPath();

}  // namespace vtl

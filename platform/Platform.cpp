/*
 * Assembles the Platform that the rest of the program reads the machine through, in one of two
 * ways: from Linux sources that read files under a given root, or from a simulated Mac. Each
 * factory creates every source once and hands ownership to the returned Platform. Several sources
 * also register providers in the shared ProviderIORegistry, so the registry must exist before
 * those registration calls. The environment chooses between the two factories and marks test
 * hosts.
 */
#include "platform/Platform.h"

#include <cstdlib>
#include <string_view>

#include "platform/FanHelperInstallation.h"
#include "platform/FileSystem.h"
#include "platform/InstallPaths.h"
#include "platform/linux/LinuxBlockStorage.h"
#include "platform/linux/LinuxCPURegistry.h"
#include "platform/linux/LinuxDiskSpace.h"
#include "platform/linux/LinuxFirmwareInfo.h"
#include "platform/linux/LinuxGPURegistry.h"
#include "platform/linux/LinuxHIDSensors.h"
#include "platform/linux/LinuxHostStatistics.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "platform/linux/LinuxIOReport.h"
#include "platform/linux/LinuxMeminfo.h"
#include "platform/linux/LinuxMemoryPressureSource.h"
#include "platform/linux/LinuxNetworkInterfaces.h"
#include "platform/linux/LinuxNotificationCenter.h"
#include "platform/linux/LinuxPowerState.h"
#include "platform/linux/LinuxPowerSupply.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/linux/LinuxThermalStateSource.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/PkexecAuthorization.h"
#include "platform/linux/SysFs.h"
#include "platform/linux/SystemdServiceRegistration.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/sim/SimulatedAuthorization.h"
#include "platform/sim/SimulatedChipRegistry.h"
#include "platform/sim/SimulatedDevices.h"
#include "platform/sim/SimulatedDiskSpace.h"
#include "platform/sim/SimulatedHIDSensors.h"
#include "platform/sim/SimulatedHostStatistics.h"
#include "platform/sim/SimulatedIOReport.h"
#include "platform/sim/SimulatedLoginItem.h"
#include "platform/sim/SimulatedMac.h"
#include "platform/sim/SimulatedMemoryPressure.h"
#include "platform/sim/SimulatedNotificationCenter.h"
#include "platform/sim/SimulatedPowerState.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedServiceRegistration.h"
#include "platform/sim/SimulatedSleepInhibitor.h"
#include "platform/sim/SimulatedThermalStateSource.h"
#include "platform/sim/SimulatedWorkspace.h"

namespace vtl {

// The error_code overload does not throw; a failed check counts as no installed program and falls
// back to the running program's path.
std::string loginProgramPath() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(install::kProgramPath, ec)) return install::kProgramPath;
    return runningProgramPath();
}

// Only the variable's presence matters; any value, even an empty one, marks a test host.
bool environmentMarksTestHost() { return std::getenv("XCTestConfigurationFilePath") != nullptr; }

std::unique_ptr<Platform> makeLinuxPlatform(Runtime& rt, const std::filesystem::path& root,
                                            std::unique_ptr<UserDefaults> defaults) {
    auto p = std::make_unique<Platform>();
    p->root = root;
    p->isTestHost = environmentMarksTestHost();
    // A caller with a settings store of its own (the fan daemon, the tests) keeps the update
    // settings beside it, in memory: it never reads the user's files (the daemon's sandbox
    // hides root's home).
    const bool ownSettings = defaults != nullptr;
    // `ownSettings` is taken before this move empties `defaults`; without a store given, the
    // user's JSON settings file at its standard path is used.
    p->defaults = defaults
                      ? std::move(defaults)
                      : std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath(), rt.log, rt.clock);
    // One reader of /proc/meminfo for the page counts, the swap figure and the pressure poll.
    auto meminfo = std::make_shared<LinuxMeminfo>(sysfs::under(root, "/proc/meminfo"), &rt.clock);
    // The sysctl provider, host statistics and pressure source below share this one reader, so all
    // three see the same /proc/meminfo figures.
    p->sysctl = std::make_unique<LinuxSysctlProvider>(root, meminfo);
    p->registry = std::make_unique<ProviderIORegistry>();
    p->host = std::make_unique<LinuxHostStatistics>(root, meminfo);
    p->pressure = std::make_unique<LinuxMemoryPressureSource>(rt, root, meminfo);
    // The CPU and GPU providers go into the registry made just above; the GPU one also gets the
    // clock.
    registerLinuxCPURegistry(*p->registry, root);
    registerLinuxGPURegistry(*p->registry, root, rt.clock);
    p->workspace = std::make_unique<LinuxWorkspace>();
    p->powerState = std::make_unique<LinuxPowerState>(root);
    p->notifications = std::make_unique<LinuxNotificationCenter>();
    p->smc = std::make_unique<LinuxHwmonSMCService>(root);
    p->hid = std::make_unique<LinuxHIDSensors>(root);
    p->ioreport = std::make_unique<LinuxIOReport>(root);
    p->thermal = std::make_unique<LinuxThermalStateSource>(root);
    // Every Linux source takes `root`, so tests can point the whole platform at a fixture tree.
    p->network = std::make_unique<LinuxNetworkInterfaces>(root);
    p->power = std::make_unique<LinuxPowerSupply>(root);
    // The registry's battery is read on every tick (its temperature): its supplies are listed
    // at a slower pace. The power state lists them on each read, so a charger plugged in
    // counts at once.
    LinuxPowerSupply::registerWith(*p->registry, std::make_shared<LinuxPowerSupply>(root, &rt.clock));
    // Block storage and firmware information join the registry the same way as the battery, as
    // providers made here and owned by it.
    LinuxBlockStorage::registerWith(*p->registry, std::make_shared<LinuxBlockStorage>(root));
    LinuxFirmwareInfo::registerWith(*p->registry, root);
    // The purge helper runs through pkexec at its installed path; completions are delivered
    // through the main executor.
    p->authorization = std::make_unique<PkexecAuthorization>(rt.main, install::kPurgeHelperPath);
    p->loginItem =
        std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::standardFolder(), loginProgramPath(), &rt.log);
    // Linux gets no package manager here; NoPackageManager answers every check at once with the
    // default `unavailable` status.
    p->packages = std::make_unique<NoPackageManager>();
    if (ownSettings)
        p->updateSettings = std::make_unique<MemoryUserDefaults>();
    else
        p->updateSettings =
            std::make_unique<JsonFileUserDefaults>(xdgConfigHome() / "vantorel" / "updates.json", rt.log, rt.clock);
    p->processes = std::make_unique<LinuxProcessInfo>(root);
    p->diskSpace = std::make_unique<LinuxDiskSpace>();
    SystemdServiceRegistration::Config services;
    services.root = root;
    services.unitName = std::string(fanhelper_installation::unitName);
    services.clientGroup = std::string(fanhelper_installation::clientGroup);
    // The service registration gets a second, shared pkexec runner, aimed at the fan-registration
    // helper rather than the purge helper.
    services.registrar = std::make_shared<PkexecAuthorization>(rt.main, install::kFanRegisterHelperPath);
    p->services = std::make_unique<SystemdServiceRegistration>(std::move(services));
    // The desktop's session manager is reached over D-Bus, which the Qt side brings.
    p->sleepInhibitor = std::make_unique<UnavailableSleepInhibitor>();
    return p;
}

// Builds the simulated machine. Unlike the Linux factory, it keeps update settings in memory even
// when no store is given, and it sets no root.
std::unique_ptr<Platform> makeSimulatedMac(Runtime& rt, std::unique_ptr<UserDefaults> defaults) {
    (void)rt;
    auto p = std::make_unique<Platform>();
    p->isSimulated = true;
    p->isTestHost = environmentMarksTestHost();
    // Without a given store, the simulated Mac's settings vanish when the program ends.
    p->defaults = defaults ? std::move(defaults) : std::make_unique<MemoryUserDefaults>();
    p->sysctl = std::make_unique<TableSysctlProvider>(sim::sysctlTable());
    p->registry = std::make_unique<ProviderIORegistry>();
    p->host = std::make_unique<sim::SimulatedHostStatistics>(rt.clock);
    p->pressure = std::make_unique<sim::SimulatedMemoryPressure>(rt.main);
    // The simulated chip registers its providers in the registry, driven by the runtime's clock.
    sim::registerChip(*p->registry, rt.clock);
    p->workspace = std::make_unique<SimulatedWorkspace>();
    p->powerState = std::make_unique<SimulatedPowerState>();
    p->notifications = std::make_unique<SimulatedNotificationCenter>();
    p->smc = std::make_unique<sim::SimulatedSMCService>(sim::SimulatedSMC::makeStandard(&rt.clock));
    p->hid = std::make_unique<sim::SimulatedHIDSensors>();
    p->ioreport = std::make_unique<sim::SimulatedIOReport>(rt.clock);
    p->thermal = std::make_unique<sim::SimulatedThermalStateSource>();
    // Receives the whole Platform, not one member, so it can fill in several device sources at
    // once.
    sim::installDevices(*p, rt.clock);
    p->authorization = std::make_unique<sim::SimulatedAuthorization>(rt.main);
    p->loginItem = std::make_unique<sim::SimulatedLoginItem>();
    p->packages = std::make_unique<NoPackageManager>();
    p->updateSettings = std::make_unique<MemoryUserDefaults>();
    // The simulated machine runs this machine's processes.
    p->processes = std::make_unique<LinuxProcessInfo>();
    // Disk space, service registration and sleep inhibition are all simulated, so nothing here
    // touches the system's service manager or session.
    p->diskSpace = std::make_unique<sim::SimulatedDiskSpace>();
    p->services = std::make_unique<SimulatedServiceRegistration>();
    p->sleepInhibitor = std::make_unique<SimulatedSleepInhibitor>();
    return p;
}

// Only the exact value "sim" chooses the simulation; an unset or any other value builds the Linux
// platform on "/". The simulation chosen this way still keeps the user's settings in the standard
// JSON file, while its update settings stay in memory.
std::unique_ptr<Platform> makePlatformFromEnvironment(Runtime& rt) {
    const char* which = std::getenv("VANTOREL_PLATFORM");
    if (which && std::string_view(which) == "sim") {
        return makeSimulatedMac(
            rt, std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath(), rt.log, rt.clock));
    }
    return makeLinuxPlatform(rt);
}

}  // namespace vtl

/*
 * Declares every translation key once, in the X-macro VTL_L10N_KEYS, and expands that single list
 * into the Key enum and kKeyCount here and into the name table in the source file. Since each
 * expansion walks the same entries in the same order, a key's numeric value, its place in
 * allKeys() and its index in the name table agree, and adding, removing or moving an entry updates
 * all three together. The group labels inside the list are written as block comments because
 * backslash line joins happen before comments are removed, so a line comment used as a label would
 * swallow every entry after it.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vtl::L10n {

// Every user-visible text that changes with the interface language, in catalogue order.
// The name of a key is its enumerator's name; it doubles as the last-resort text.
#define VTL_L10N_KEYS(X) \
    /* Page titles */ \
    X(section_overview) \
    X(section_cpu) \
    X(section_gpu) \
    X(section_memory) \
    X(section_processes) \
    X(section_system) \
    X(section_settings) \
    X(section_network) \
    X(section_energy) \
    X(section_disk) \
    X(section_fan) \
    X(section_ane) \
    /* CPU page */ \
    X(cpu_total) \
    X(cpu_pCores) \
    X(cpu_eCores) \
    X(cpu_perCore) \
    /* Memory page */ \
    X(memory_used) \
    X(memory_ofTotal) \
    X(memory_available) \
    X(memory_free) \
    X(memory_wired) \
    X(memory_active) \
    X(memory_inactive) \
    X(memory_compressed) \
    X(memory_swap) \
    X(memory_topConsumers) \
    X(memory_collecting) \
    X(memory_purgeTitle) \
    X(memory_purgeBody) \
    X(memory_purgeButton) \
    X(memory_purgeFreed) \
    X(memory_purgeGrew) \
    X(memory_purgeNeedsInstall) \
    X(memory_purgeNeedsPkexec) \
    X(memory_purgeNoAgent) \
    X(memory_pressureTitle) \
    X(memory_pressureWarning) \
    X(memory_pressureCritical) \
    X(memory_noConsumers) \
    X(memory_statusNormal) \
    X(memory_statusWarning) \
    X(memory_statusCritical) \
    X(memory_dismissMessage) \
    /* GPU page */ \
    X(gpu_unavailableTitle) \
    X(gpu_unavailableBody) \
    X(gpu_components) \
    /* Disk page */ \
    X(disk_read) \
    X(disk_write) \
    X(disk_volumes) \
    X(disk_history) \
    /* Fan page */ \
    X(fan_unavailable) \
    X(fan_currentRPM) \
    X(fan_load) \
    X(fan_label) \
    X(fan_target) \
    /* Fan control */ \
    X(fanControl_title) \
    X(fanControl_warning) \
    X(fanControl_failsafeNote) \
    X(fanControl_consentTitle) \
    X(fanControl_consentBody) \
    X(fanControl_consentToggle) \
    X(fanControl_verifyTitle) \
    X(fanControl_verifyBody) \
    X(fanControl_verifyButton) \
    X(fanControl_verifying) \
    X(fanControl_verifiedBadge) \
    X(fanControl_noResponse) \
    X(fanControl_enableToggle) \
    X(fanControl_autoButton) \
    X(fanControl_targetLabel) \
    X(fanControl_helperTitle) \
    X(fanControl_helperBody) \
    X(fanControl_helperInstall) \
    X(fanControl_helperApprove) \
    X(fanControl_helperApprovalNeeded) \
    X(fanControl_unknownModel) \
    /* Fan helper */ \
    X(fanHelper_noServiceManager) \
    X(fanHelper_notInstalled) \
    X(fanHelper_failedToStart) \
    X(fanHelper_filesNotProtected) \
    X(fanHelper_cancelled) \
    X(fanHelper_notAuthorized) \
    X(fanHelper_groupNotJoined) \
    X(fanHelper_notEnabled) \
    X(fanHelper_enableFailed) \
    X(fanHelper_wrongPeer) \
    X(fanHelper_notAnswering) \
    X(fanHelper_stopped) \
    X(fanHelper_remedyInstall) \
    X(fanHelper_remedyStart) \
    X(fanHelper_remedyRestart) \
    X(fanHelper_errorRefused) \
    X(fanHelper_errorUnreachable) \
    X(fanHelper_errorConnectionLost) \
    X(fanHelper_errorWriteFailed) \
    X(fanHelper_errorFanGivenUp) \
    X(fanHelper_errorOtherFanStill) \
    X(fanHelper_errorStillForced) \
    X(fanHelper_errorRecordStillForced) \
    /* Hog panel */ \
    X(hog_title) \
    X(hog_empty) \
    X(hog_disabledHint) \
    /* System page */ \
    X(system_chip) \
    X(system_modelName) \
    X(system_architecture) \
    X(system_archAppleSilicon) \
    X(system_archIntel) \
    X(system_archUnknown) \
    X(system_cores) \
    X(system_pCluster) \
    X(system_eCluster) \
    X(system_max) \
    X(system_memorySection) \
    X(system_memorySize) \
    X(system_memoryType) \
    X(system_memorySpeed) \
    X(system_gpu) \
    X(system_gpuModel) \
    X(system_gpuCores) \
    X(system_battery) \
    X(system_batteryDesignCapacity) \
    X(system_batteryCycles) \
    X(system_batteryTemperature) \
    X(system_cooling) \
    X(system_fans) \
    X(system_modelSection) \
    X(system_modelFamily) \
    X(system_modelIdentifier) \
    /* Settings: menu bar */ \
    X(settings_menuBarTiles) \
    X(settings_menuBarTilesFooterDragDrop) \
    X(settings_menuBarLive) \
    X(settings_menuBarLiveFooter) \
    X(settings_cpu) \
    X(settings_gpu) \
    X(settings_memory) \
    X(settings_cpuTemp) \
    X(settings_disk) \
    X(settings_power) \
    X(settings_fan) \
    X(settings_cpuLive) \
    X(settings_gpuLive) \
    X(settings_memoryLive) \
    X(settings_cpuTempLive) \
    X(settings_diskLive) \
    X(settings_powerLive) \
    X(settings_fanLive) \
    X(settings_compactMode) \
    X(settings_compactModeHeader) \
    X(settings_compactModeFooter) \
    X(settings_iconsFooter) \
    X(settings_presetsFooter) \
    /* Settings: sampling, graphs and colours */ \
    X(settings_updates) \
    X(settings_updateInterval) \
    X(settings_graphs) \
    X(settings_graphCPU) \
    X(settings_graphPCore) \
    X(settings_graphECore) \
    X(settings_graphGPU) \
    X(settings_graphMemory) \
    X(settings_chartStyle) \
    X(settings_graphDisk) \
    X(settings_graphPower) \
    X(settings_chartLine) \
    X(settings_chartArea) \
    X(settings_chartBar) \
    X(settings_colors) \
    X(settings_colorsFooter) \
    /* Settings: notifications, memory, widget, startup, about, language */ \
    X(settings_alerts) \
    X(settings_alertsFooter) \
    X(settings_alertsDenied) \
    X(settings_alertPressure) \
    X(settings_memorySection) \
    X(settings_autoRelief) \
    X(settings_autoReliefBody) \
    X(settings_widget) \
    X(settings_widgetEnabled) \
    X(settings_widgetBody) \
    X(settings_startup) \
    X(settings_launchAtLogin) \
    X(settings_launchAtLoginError) \
    X(settings_about) \
    X(settings_aboutButton) \
    X(settings_moveUp) \
    X(settings_moveDown) \
    X(settings_exportFailed) \
    X(settings_exportCannotReplace) \
    X(settings_version) \
    X(settings_build) \
    X(settings_aboutFooter) \
    X(settings_language) \
    X(settings_languageFooter) \
    X(settings_cannotSave) \
    /* Settings: hog detector, data and updates */ \
    X(settings_hogHeader) \
    X(settings_hogEnabled) \
    X(settings_hogBody) \
    X(settings_hogCPUThreshold) \
    X(settings_hogMinDuration) \
    X(settings_data) \
    X(settings_exportCSV) \
    X(settings_exportCSVFooter) \
    X(settings_checkUpdates) \
    X(settings_autoUpdate) \
    /* Charts */ \
    X(last60s) \
    /* Network page */ \
    X(network_title) \
    X(network_unavailable) \
    X(network_downSpeed) \
    X(network_upSpeed) \
    X(network_totalDown) \
    X(network_totalUp) \
    X(network_interfaces) \
    X(network_active) \
    X(network_inactive) \
    X(network_noActive) \
    X(network_ipv4) \
    X(network_ipv6) \
    X(network_macAddress) \
    X(network_typeWiFi) \
    X(network_typeEthernet) \
    X(network_typeLoopback) \
    X(network_typeCellular) \
    X(network_typeOther) \
    X(network_typeVPN) \
    /* Battery page */ \
    X(battery_unavailable) \
    X(battery_charge) \
    X(battery_powerSource) \
    X(battery_charging) \
    X(battery_discharging) \
    X(battery_acAttached) \
    X(battery_full) \
    X(battery_timeUntilFull) \
    X(battery_timeRemaining) \
    X(battery_calculating) \
    X(battery_health) \
    X(battery_healthExcellent) \
    X(battery_healthGood) \
    X(battery_healthFair) \
    X(battery_healthPoor) \
    X(battery_currentCapacity) \
    X(battery_maxCapacity) \
    X(battery_voltage) \
    X(battery_amperage) \
    X(battery_powerDraw) \
    X(battery_isCharged) \
    X(battery_lowPowerMode) \
    /* First-run language picker */ \
    X(firstRun_title) \
    X(firstRun_subtitle) \
    X(firstRun_continue) \
    X(firstRun_changeHint) \
    /* Threshold alerts */ \
    X(alert_cpu_title) \
    X(alert_cpu_body) \
    X(alert_gpu_title) \
    X(alert_gpu_body) \
    X(alert_memory_title) \
    X(alert_memory_body) \
    X(alert_pressure_title) \
    X(alert_pressure_body) \
    X(alert_temp_title) \
    X(alert_temp_body) \
    X(alert_disk_title) \
    X(alert_disk_body) \
    X(alert_fan_title) \
    X(alert_fan_body)

// Enumerators take consecutive values from zero in list order, so section_overview is 0,
// section_cpu is 1 and the last entry, alert_fan_body, is kKeyCount - 1; keyName and allKeys rely
// on exactly this to index the name table. Moving or inserting an entry renumbers every key after
// it, so a numeric value kept from before such a change would name a different text, while the
// name stays the same. The 16-bit base type allows at most 65536 keys, and a name listed twice
// fails to compile as a duplicate enumerator.
enum class Key : std::uint16_t {
// Each X(name) expands to the bare identifier followed by a comma; a comma after the last
// enumerator is allowed, so the final entry needs no special handling.
#define VTL_L10N_ENUM(name) name,
    // The helper macro is undefined right after this expansion, so VTL_L10N_ENUM is not left
    // defined in files that include this header.
    VTL_L10N_KEYS(VTL_L10N_ENUM)
#undef VTL_L10N_ENUM
};

// Counts the entries by turning each X(name) into +1 after a leading 0, giving an expression such
// as 0 +1 +1 +1 for a three-entry list, which evaluates to 3 at compile time. The same count sizes
// the arrays of allKeys() and of the name table, so neither can fall out of step with the enum.
// The terminating semicolon stands on its own line because the expansion supplies none.
inline constexpr std::size_t kKeyCount = 0
#define VTL_L10N_COUNT(name) +1
    VTL_L10N_KEYS(VTL_L10N_COUNT)
#undef VTL_L10N_COUNT
    ;

// All keys in catalogue order.
const std::array<Key, kKeyCount>& allKeys();

// The key's name, e.g. "settings_alertsFooter".
std::string_view keyName(Key key);

// The key of a name; nothing for a name that is not a key (exact, case-sensitive).
std::optional<Key> keyFromName(std::string_view name);

}  // namespace vtl::L10n

/*
 * Keeps a capped, newest-first history of changes in MemoryMonitor's pressure level and suggests
 * processes the user could quit. attach() connects it: it remembers the current level and
 * subscribes, so only later changes become events. When auto-relief is on and the level goes above
 * normal, a relief function runs on a worker. The result comes back on the main thread through a
 * weak anchor and is dropped if the service is gone. Suggestions come from the process manager's
 * snapshot, filtered by owner, system location and desktop-session program, then ordered by
 * resident memory.
 */
#include "Services/Memory/MemoryPressureService.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string_view>

#include "Services/Memory/MemoryMonitor.h"
#include "Services/System/ProcessManager.h"
#include "platform/OwnMemory.h"
#include "platform/Platform.h"

namespace vtl {

namespace {

std::string randomUUID() {
    // The generator is shared by every caller, so the mutex serialises the two draws.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t high, low;
    {
        std::lock_guard lock(mutex);
        high = engine();
        low = engine();
    }
    // Bits 12–15 of the high half become 4, so the third group always starts with 4. The top two
    // bits of the low half become binary 10, which is the variant.
    high = (high & ~0xF000ull) | 0x4000ull;                // version 4
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);  // variant 1
    // Formats 32, 16, 16, 16 and 48 bits as upper-case hex in the 8-4-4-4-12 layout.
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
                       low >> 48, low & 0xFFFFFFFFFFFFull);
}

// The processes a desktop session lives on, by executable name: its shell and compositor, the
// X server, the audio and session-bus daemons and the portals. Quitting one ends or breaks the
// session, so none is ever suggested.
constexpr std::string_view kDesktopSessionNames[] = {
    "gnome-shell",
    "gnome-session-binary",
    "plasmashell",
    "ksmserver",
    "kwin_x11",
    "kwin_wayland",
    "mutter",
    "cinnamon",
    "cinnamon-session",
    "muffin",
    "xfce4-session",
    "xfce4-panel",
    "xfwm4",
    "xfdesktop",
    "mate-session",
    "mate-panel",
    "marco",
    "lxqt-session",
    "budgie-wm",
    "budgie-panel",
    "sway",
    "Hyprland",
    "weston",
    "labwc",
    "wayfire",
    "Xorg",
    "Xwayland",
    "X",
    "pipewire",
    "pipewire-pulse",
    "wireplumber",
    "pulseaudio",
    "dbus-daemon",
    "dbus-broker",
    "dbus-broker-launch",
    "xdg-desktop-portal",
    "xdg-desktop-portal-gnome",
    "xdg-desktop-portal-kde",
    "xdg-desktop-portal-gtk",
    "xdg-desktop-portal-wlr",
};

// The kernel keeps the first 15 bytes of a program's name.
constexpr std::size_t kKernelNameLength = 15;

}  // namespace

MemoryPressureService::MemoryPressureService(Runtime& rt, Platform&) : MemoryPressureService(rt, relieveOwnMemory) {}

MemoryPressureService::MemoryPressureService(Runtime& rt, Relief relief)
    : main_(rt.main),
      workers_(rt.workers),
      clock_(rt.clock),
      log_(rt.log.category("MemoryPressureService")),
      relief_(std::move(relief)) {}

// Cancelling first stops the pressure callback, which captures this, from running after
// destruction.
MemoryPressureService::~MemoryPressureService() { pressureSubscription_.cancel(); }

// May be called again: the old subscription is always cancelled. A null monitor leaves the service
// unsubscribed but still keeps the process manager.
void MemoryPressureService::attach(MemoryMonitor* memory, ProcessManager* processes) {
    memory_ = memory;
    processes_ = processes;
    pressureSubscription_.cancel();
    if (!memory_) return;
    lastSeenPressure_ = memory_->pressure.value();
    // The current level comes first and equals the one just taken: it records nothing.
    pressureSubscription_ =
        memory_->pressure.sink([this](const MemoryStats::Pressure& level) { handlePressureChange(level); });
}

// The used share comes from the newest reading, clamped to 0–1. It is 0 when there is no reading
// or the total is 0. For example, 6 GiB used of 16 GiB gives 0.375, logged as 37%.
void MemoryPressureService::handlePressureChange(MemoryStats::Pressure level) {
    if (level == lastSeenPressure_) return;
    double used = 0;
    if (memory_) {
        if (const auto& reading = memory_->latest.value(); reading && reading->totalBytes != 0)
            used = std::clamp(double(reading->usedBytes) / double(reading->totalBytes), 0.0, 1.0);
    }
    Event event{randomUUID(), clock_.wallNow(), lastSeenPressure_, level, used};
    lastSeenPressure_ = level;
    // The newest event goes to the front; past kMaximumEvents the oldest ones at the back are cut
    // off.
    events.modify([&](std::vector<Event>& list) {
        list.insert(list.begin(), event);
        if (list.size() > kMaximumEvents) list.resize(kMaximumEvents);
    });
    log_.notice("pressure {} → {} at used={}%", rawValue(event.from), rawValue(event.to),
                static_cast<long>(used * 100));
    // Relief runs on every change into warning or critical, including critical to warning, but not
    // on a return to normal.
    if (autoRelieveOnPressure.value() && level != MemoryStats::Pressure::normal) relieveOwnProcess();
}

void MemoryPressureService::relieveOwnProcess() {
    // The worker gets its own copy of the relief function. The freed byte count is capped at
    // INT64_MAX before it becomes signed, and the Published values are set only back on the main
    // thread.
    workers_.submit([relief = relief_, weak = self_.weak(), &main = main_] {
        const auto freed = static_cast<std::int64_t>(std::min<std::uint64_t>(relief(), INT64_MAX));
        main.post([weak, freed] {
            auto* self = weak.get();
            if (!self) return;
            self->lastReliefAt.set(self->clock_.wallNow());
            self->lastReliefBytesFreed.set(freed);
            self->log_.info("self pressure relief: ~{} bytes", freed);
        });
    });
}

// Matches the base name of the executable path, or the process name either in full or cut to 15
// bytes. For example, "gnome-session-binary" is also matched as "gnome-session-b", and every
// xdg-desktop-portal variant shares the cut name "xdg-desktop-por".
bool MemoryPressureService::isDesktopSessionProcess(const ProcessSnapshot& process) {
    std::string_view program;
    if (process.executablePath) {
        program = *process.executablePath;
        if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    }
    return std::any_of(std::begin(kDesktopSessionNames), std::end(kDesktopSessionNames), [&](std::string_view name) {
        return program == name || process.name == name || process.name == name.substr(0, kKernelNameLength);
    });
}

// Keeps only the user's own processes that have a known path and are not kernel threads. It drops
// anything under the Linux system path prefixes, with a system process name, or belonging to the
// desktop session. A missing process manager or a limit of 0 gives an empty list.
std::vector<ProcessSnapshot> MemoryPressureService::suggestedCleanupTargets(std::size_t limit) const {
    if (!processes_) return {};
    const auto ownUid = static_cast<std::uint32_t>(::getuid());
    const auto& system = ProcessSnapshot::SystemLocations::forLinux();
    std::vector<ProcessSnapshot> targets;
    for (const ProcessSnapshot& p : processes_->processes.value()) {
        if (p.uid != ownUid || !p.executablePath || p.isKernelThread) continue;
        const std::string_view path = *p.executablePath;
        if (std::any_of(system.pathPrefixes.begin(), system.pathPrefixes.end(),
                        [&](std::string_view prefix) { return path.starts_with(prefix); }))
            continue;
        if (std::find(system.processNames.begin(), system.processNames.end(), p.name) != system.processNames.end())
            continue;
        if (isDesktopSessionProcess(p)) continue;
        targets.push_back(p);
    }
    // Largest resident memory first; the stable sort keeps the snapshot's order among processes of
    // equal size.
    std::stable_sort(targets.begin(), targets.end(), [](const ProcessSnapshot& a, const ProcessSnapshot& b) {
        return a.residentMemoryBytes > b.residentMemoryBytes;
    });
    if (targets.size() > limit) targets.resize(limit);
    return targets;
}

}  // namespace vtl

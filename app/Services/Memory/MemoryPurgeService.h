#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Localization/Localization.h"
#include "platform/Authorization.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
class MemoryMonitor;

// Frees cached memory with administrator rights and reports how much used memory that freed.
// The helper runs through the system's authorization (Authorization), which looks whether it
// and its launcher are installed, starts it and waits for its end, all off the main thread;
// "after" is measured only then. No grant is kept here: the system
// keeps one for a few minutes by itself. Main thread only; the memory page starts a run and
// shows what it publishes.
class MemoryPurgeService {
  public:
    struct PurgeResult {
        std::uint64_t beforeUsedBytes = 0;
        std::uint64_t afterUsedBytes = 0;
        double elapsedSeconds = 0;
        bool operator==(const PurgeResult&) const = default;
    };

    // What the user sees when a run fails: a text that is the same in every language, and for
    // the failures a user can act on, what to do, in the interface language.
    struct PurgeError {
        enum class Kind { authFailed, purgeFailed, authCancelledByUser, purgeBinaryNotFound };
        Kind kind = Kind::purgeFailed;
        std::int32_t code = 0;  // authFailed: the status; purgeFailed: the helper's exit status or -1
        std::string toolPath;   // purgeBinaryNotFound: the program it looked for
        std::optional<L10n::Key> hint;

        static PurgeError authFailed(std::int32_t status) { return {Kind::authFailed, status, {}, {}}; }
        static PurgeError purgeFailed(std::int32_t code) { return {Kind::purgeFailed, code, {}, {}}; }
        static PurgeError authCancelledByUser() { return {Kind::authCancelledByUser, 0, {}, {}}; }
        // The helper is not installed (a build run in place, or a prefix root does not own).
        static PurgeError purgeBinaryNotFound(std::string path) {
            return {Kind::purgeBinaryNotFound, 0, std::move(path), L10n::Key::memory_purgeNeedsInstall};
        }
        static PurgeError launcherNotFound(std::string path) {
            return {Kind::purgeBinaryNotFound, 0, std::move(path), L10n::Key::memory_purgeNeedsPkexec};
        }
        // pkexec's refusal when no authentication agent runs to ask for the password.
        static PurgeError noAuthenticationAgent() {
            return {Kind::authFailed, Authorization::kRefusedStatus, {}, L10n::Key::memory_purgeNoAgent};
        }
        // The text, then the hint in `localization`'s language.
        std::string localizedDescription(const Localization& localization) const;
        // The same in the program's interface language.
        std::string localizedDescription() const;
        bool operator==(const PurgeError&) const = default;
    };

    // Runs on the main thread and returns the memory in use now, in bytes.
    using CurrentUsedBytes = std::function<Task<std::uint64_t>()>;

    // How long a run waits for the helper, the password dialog included. Then the request
    // ends (purgeFailed(-1)): a password given later runs nothing; a helper already running
    // with administrator rights is left to finish.
    static constexpr Duration kHelperTimeout = std::chrono::minutes(5);
    // Between the helper's end and the second measurement.
    static constexpr Duration kSettlePause = std::chrono::milliseconds(600);
    // Where an older version kept a reusable administrator grant; deleted when found.
    static constexpr const char* kLegacyGrantKey = "memoryPurge.authExternalForm.v1";

    // Measures before and after with the memory monitor, afresh each time.
    MemoryPurgeService(Runtime& rt, Platform& platform, MemoryMonitor& memory);
    MemoryPurgeService(Runtime& rt, Authorization& authorization, UserDefaults& defaults);
    ~MemoryPurgeService();
    MemoryPurgeService(const MemoryPurgeService&) = delete;
    MemoryPurgeService& operator=(const MemoryPurgeService&) = delete;

    // True from the start of a run to its end.
    Published<bool> isRunning{false};
    // Replaced by each successful run; the memory page clears it when its banner is dismissed.
    Published<std::optional<PurgeResult>> lastResult;
    // Cleared when a run starts, set by a failed one; the memory page may clear it too.
    Published<std::optional<PurgeError>> lastError;

    // Runs one purge; returns at once while another runs. Raises nothing: the outcome is
    // published. `currentUsedBytes` is kept alive by the run, so a lambda may capture freely.
    Task<void> runPurge(CurrentUsedBytes currentUsedBytes);
    // The same, measured the way the service was built to measure (nothing without a monitor).
    Task<void> runPurge();

  private:
    Task<void> executePrivilegedPurge();
    Task<Authorization::Outcome> execute();

    Runtime& rt_;
    Authorization& authorization_;
    Logger log_;
    CurrentUsedBytes measure_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl

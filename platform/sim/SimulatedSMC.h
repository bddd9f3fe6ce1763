#pragma once
// The simulated Mac's SMC: a key table in the types a Mac uses (float temperatures, "FNum",
// per-fan actual/target/minimum/maximum speeds and mode), answering the user client's
// parameter blocks. Its fans follow mode and target writes: in manual mode the actual speed
// moves toward the written target, in automatic mode toward the fan's automatic speed.
// One instance may serve many connections (the app's readers and the fan daemon) from
// several threads.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SMCKeyTable.h"
#include "platform/SMCService.h"
#include "platform/async/Clock.h"

namespace vtl::sim {

class SimulatedSMC {
  public:
    struct Fan {
        double actual = 0;
        double target = 0;
        double min = 0;
        double max = 0;
        std::uint8_t mode = 0;  // 0 automatic, 1 manual
        double automaticSpeed = 0;
    };

    // With a clock, fans move with its continuous time on every call; without, only advance().
    explicit SimulatedSMC(const Clock* clock = nullptr);
    // The simulated Mac's table: two fans, six performance and four efficiency temperature
    // sensors (one of them a hot spot), a GPU and a skin sensor, and "B0AT".
    static std::shared_ptr<SimulatedSMC> makeStandard(const Clock* clock = nullptr);
    // A table with nothing but "#KEY" (for tests that build their own).
    static std::shared_ptr<SimulatedSMC> makeEmpty(const Clock* clock = nullptr);

    SMCCallResult call(std::uint32_t selector, const SMCBlock& input, bool privileged);

    // Adds or replaces a key. `type` is the four-character type code; `size` defaults to
    // the bytes' length.
    void setKey(std::string_view name, std::string_view type, std::vector<std::uint8_t> bytes,
                std::optional<std::uint32_t> size = std::nullopt, std::uint8_t attributes = 0x80);
    // Encodes a number by the key's type ("flt ", "ui8 ", "ui16", "ui32", "fpe2", "fp2e", "sp78").
    void setNumber(std::string_view name, double value);
    void removeKey(std::string_view name);
    std::optional<std::vector<std::uint8_t>> keyBytes(std::string_view name) const;
    // Calls naming this key (info, read, write) answer a non-zero result byte.
    void setKeyFailing(std::string_view name, bool failing);
    // The key-at-index call for this index answers a non-zero result byte.
    void setIndexFailing(std::uint32_t index, bool failing);

    // Adds fan i with its limits (keys "F<i>Ac/Tg/Mn/Mx/Md"; "FNum" follows the fan count).
    void addFan(double min, double max, double automaticSpeed);
    std::size_t fanCount() const;
    Fan fan(std::size_t index) const;
    void setFanAutomaticSpeed(std::size_t index, double rpm);
    // Moves every fan's actual speed toward its goal over `d`.
    void advance(Duration d);

    std::uint64_t callCount() const;

  private:
    class Call;
    struct Key {
        std::string name;
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        std::uint8_t attributes = 0;
        std::vector<std::uint8_t> bytes;
        int fan = -1;    // >= 0: a fan key, answered from the fan model
        char field = 0;  // 'A' actual, 'T' target, 'n' min, 'x' max, 'M' mode
    };

    void settleLocked();
    void advanceLocked(double seconds);
    void refreshCountLocked();
    std::vector<std::uint8_t> bytesLocked(const Key& key) const;
    std::uint8_t writeLocked(Key& key, std::span<const std::uint8_t> bytes);

    const Clock* clock_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Key> keys_;  // index order = ascending key code, as the SMC lists them
    std::set<std::uint32_t> failingKeys_;
    std::set<std::uint32_t> failingIndices_;
    std::vector<Fan> fans_;
    std::optional<TimePoint> lastSettle_;
    std::uint64_t calls_ = 0;
    bool countPinned_ = false;
};

// Serves one shared SimulatedSMC under the registry names "AppleSMC" and
// "AppleSMCKeysEndpoint". An unprivileged service's writes are refused by the kernel
// (as Apple silicon refuses them to ordinary processes).
class SimulatedSMCService final : public SMCService {
  public:
    explicit SimulatedSMCService(std::shared_ptr<SimulatedSMC> smc, bool privileged = true);
    std::vector<std::string> serviceNames() const override;
    std::unique_ptr<SMCConnection> open(std::string_view serviceName) override;
    const std::shared_ptr<SimulatedSMC>& smc() const { return smc_; }

  private:
    std::shared_ptr<SimulatedSMC> smc_;
    bool privileged_;
};

}  // namespace vtl::sim

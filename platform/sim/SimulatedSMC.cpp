/*
 * Simulates the SMC as a table of keys ordered by their four-character code, with fan keys
 * answered live from a small fan model instead of stored bytes. Every call takes the one mutex,
 * counts itself, lets the fans catch up with the clock and then hands the parameter block to a
 * Call, whose SMCKeyTable methods read and write the table under that lock. Connections opened by
 * the service share one instance through a shared_ptr. The "#KEY" count is rewritten whenever keys
 * are added or removed, unless a test has set it.
 */
#include "platform/sim/SimulatedSMC.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/SMCBlockLayout.h"
#include "platform/SMCFanKeys.h"
#include "platform/SMCValueCoding.h"

namespace vtl::sim {
namespace {

using namespace smcblock;
using namespace SMCValueCoding;

// Encodes a key count as a ui32 value, the form that "#KEY" holds.
std::vector<std::uint8_t> be32(std::size_t v) { return *encodeValue(double(v), typeUI32); }

}  // namespace

SimulatedSMC::SimulatedSMC(const Clock* clock) : clock_(clock) {
    std::lock_guard lock(mutex_);
    // Even an empty table gets "#KEY", which counts itself: 1.
    refreshCountLocked();
}

std::shared_ptr<SimulatedSMC> SimulatedSMC::makeEmpty(const Clock* clock) {
    return std::make_shared<SimulatedSMC>(clock);
}

std::shared_ptr<SimulatedSMC> SimulatedSMC::makeStandard(const Clock* clock) {
    auto smc = std::make_shared<SimulatedSMC>(clock);
    struct T {
        const char* name;
        double celsius;
    };
    // Performance cores, efficiency cores, one hot spot near the performance cluster.
    const T cpu[] = {{"Tp01", 51.2}, {"Tp05", 52.8}, {"Tp09", 50.4}, {"Tp0D", 53.1}, {"Tp0X", 49.9}, {"Tp0b", 52.0},
                     {"Te05", 43.5}, {"Te0L", 44.1}, {"Te0P", 42.7}, {"Te0S", 45.0}, {"Tp0T", 71.6}};
    for (const auto& t : cpu) smc->setKey(t.name, "flt ", floatBytes(t.celsius));
    smc->setKey("Tg0f", "flt ", floatBytes(41.3));  // GPU
    smc->setKey("Ts0P", "flt ", floatBytes(33.8));  // palm rest
    // TB0T is the one sensor stored as sp78 rather than as a float.
    smc->setKey("TB0T", "sp78", *encodeValue(31.0, typeSP78));
    smc->setKey("B0AT", "flt ", floatBytes(31.5));
    // Each fan adds five keys and starts in automatic mode at its automatic speed.
    smc->addFan(1200, 5779, 1200);
    smc->addFan(1200, 6241, 1250);
    return smc;
}

void SimulatedSMC::refreshCountLocked() {
    // "FNum" is rewritten before "#KEY" so that the count includes it; with no fans it is left
    // alone.
    if (!fans_.empty()) {
        Key f;
        f.name = "FNum";
        f.type = typeUI8;
        f.size = 1;
        f.attributes = 0x80;
        f.bytes = {std::uint8_t(fans_.size())};
        keys_[code("FNum")] = f;
    }
    if (countPinned_) return;
    // operator[] inserts "#KEY" before the size is taken, so an unpinned count always includes
    // "#KEY" itself.
    Key& k = keys_[code("#KEY")];
    k.name = "#KEY";
    k.type = typeUI32;
    k.size = 4;
    k.attributes = 0x80;
    k.bytes = be32(keys_.size());
}

void SimulatedSMC::setKey(std::string_view name, std::string_view type, std::vector<std::uint8_t> bytes,
                          std::optional<std::uint32_t> size, std::uint8_t attributes) {
    std::lock_guard lock(mutex_);
    Key k;
    k.name = std::string(name);
    k.type = code(type);
    // An explicit size is reported as the key's size even when it differs from the byte count.
    k.size = size.value_or(static_cast<std::uint32_t>(bytes.size()));
    k.attributes = attributes;
    k.bytes = std::move(bytes);
    keys_[code(name)] = std::move(k);
    // A test that sets "#KEY" itself keeps that count.
    if (name == "#KEY") countPinned_ = true;
    refreshCountLocked();
}

void SimulatedSMC::setNumber(std::string_view name, double value) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(code(name));
    // Unknown names are ignored; fan keys change the fan model, which later reads reflect, rather
    // than stored bytes.
    if (it == keys_.end()) return;
    Key& k = it->second;
    if (k.fan >= 0) {
        Fan& f = fans_[k.fan];
        switch (k.field) {
            case 'A': f.actual = value; break;
            case 'T': f.target = value; break;
            case 'n': f.min = value; break;
            case 'x': f.max = value; break;
            case 'M': f.mode = static_cast<std::uint8_t>(value); break;
        }
        return;
    }
    // A type that the encoder rejects leaves the key with empty bytes.
    k.bytes = encodeValue(value, k.type).value_or(std::vector<std::uint8_t>{});
}

void SimulatedSMC::removeKey(std::string_view name) {
    std::lock_guard lock(mutex_);
    keys_.erase(code(name));
    // Only the count is updated here; "FNum" and the fan model stay as they were.
    if (auto it = keys_.find(code("#KEY")); it != keys_.end() && !countPinned_) it->second.bytes = be32(keys_.size());
}

std::optional<std::vector<std::uint8_t>> SimulatedSMC::keyBytes(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(code(name));
    if (it == keys_.end()) return std::nullopt;
    // Fan keys report the model as of the last call or advance(); this read does not settle them
    // against the clock.
    return bytesLocked(it->second);
}

void SimulatedSMC::setKeyFailing(std::string_view name, bool failing) {
    std::lock_guard lock(mutex_);
    if (failing)
        failingKeys_.insert(code(name));
    else
        failingKeys_.erase(code(name));
}

void SimulatedSMC::setIndexFailing(std::uint32_t index, bool failing) {
    std::lock_guard lock(mutex_);
    if (failing)
        failingIndices_.insert(index);
    else
        failingIndices_.erase(index);
}

void SimulatedSMC::addFan(double min, double max, double automaticSpeed) {
    std::lock_guard lock(mutex_);
    // The new fan's index is the current fan count, so fans are numbered 0, 1, … in the order they
    // are added.
    int i = static_cast<int>(fans_.size());
    Fan f;
    f.min = min;
    f.max = max;
    f.automaticSpeed = automaticSpeed;
    f.target = automaticSpeed;
    f.actual = automaticSpeed;
    fans_.push_back(f);
    const std::pair<const char*, char> fields[] = {{"Ac", 'A'}, {"Tg", 'T'}, {"Mn", 'n'}, {"Mx", 'x'}, {"Md", 'M'}};
    for (auto [suffix, field] : fields) {
        Key k;
        k.name = smcfan::keyOrNone(i, suffix);
        k.type = field == 'M' ? typeUI8 : typeFLT;
        k.size = field == 'M' ? 1 : 4;
        // Mode and target keys carry a different attribute byte from the other three keys.
        k.attributes = (field == 'M' || field == 'T') ? 0xD4 : 0x80;
        k.fan = i;
        k.field = field;
        keys_[code(k.name)] = k;
    }
    refreshCountLocked();
}

std::size_t SimulatedSMC::fanCount() const {
    std::lock_guard lock(mutex_);
    return fans_.size();
}

SimulatedSMC::Fan SimulatedSMC::fan(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index out of range yields a zeroed fan.
    return index < fans_.size() ? fans_[index] : Fan{};
}

void SimulatedSMC::setFanAutomaticSpeed(std::size_t index, double rpm) {
    std::lock_guard lock(mutex_);
    if (index >= fans_.size()) return;
    fans_[index].automaticSpeed = rpm;
    // In manual mode only the stored speed changes; it takes effect when the fan returns to
    // automatic.
    if (fans_[index].mode == 0) fans_[index].target = rpm;
}

void SimulatedSMC::advance(Duration d) {
    std::lock_guard lock(mutex_);
    advanceLocked(toSeconds(d));
}

void SimulatedSMC::advanceLocked(double seconds) {
    if (seconds <= 0) return;
    // A fan spins up or down with a time constant of about one second.
    const double k = 1.0 - std::exp(-seconds / 1.0);
    for (Fan& f : fans_) {
        // Automatic fans head for their automatic speed; manual fans head for the target, clamped
        // to 0..max when max is positive.
        double goal = f.mode == 0 ? f.automaticSpeed : std::clamp(f.target, 0.0, f.max > 0 ? f.max : f.target);
        if (f.mode == 0) f.target = f.automaticSpeed;
        f.actual += (goal - f.actual) * k;
        // Snapping within half an rpm lets the speed reach the goal exactly instead of only
        // approaching it.
        if (std::abs(goal - f.actual) < 0.5) f.actual = goal;
    }
}

void SimulatedSMC::settleLocked() {
    if (!clock_) return;
    TimePoint now = clock_->continuousNow();
    // The first call only records the time, so fans do not move for any time before it.
    if (lastSettle_) advanceLocked(toSeconds(now - *lastSettle_));
    lastSettle_ = now;
}

std::uint64_t SimulatedSMC::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::uint8_t> SimulatedSMC::bytesLocked(const Key& k) const {
    // Stored keys return their bytes; fan keys are encoded from the model on each read, with the
    // mode as one byte.
    if (k.fan < 0) return k.bytes;
    const Fan& f = fans_[k.fan];
    switch (k.field) {
        case 'A': return floatBytes(f.actual);
        case 'T': return floatBytes(f.target);
        case 'n': return floatBytes(f.min);
        case 'x': return floatBytes(f.max);
        default: return {f.mode};
    }
}

std::uint8_t SimulatedSMC::writeLocked(Key& k, std::span<const std::uint8_t> bytes) {
    // Only fan keys accept writes, and of those, not the actual speed.
    if (k.fan < 0) return SMCKeyTable::kResultNotWritable;
    Fan& f = fans_[k.fan];
    auto v = decodeNumeric(bytes, k.type, k.size);
    if (!v) return SMCKeyTable::kResultBadArgument;
    switch (k.field) {
        case 'M':
            // Any non-zero value means manual; going back to automatic resets the target to the
            // automatic speed.
            f.mode = *v != 0 ? 1 : 0;
            if (f.mode == 0) f.target = f.automaticSpeed;
            break;
        case 'T': f.target = *v; break;
        case 'n': f.min = *v; break;
        case 'x': f.max = *v; break;
        default: return SMCKeyTable::kResultNotWritable;
    }
    return 0;
}

// One call's view of the table, made under the table's lock.
class SimulatedSMC::Call final : public SMCKeyTable {
  public:
    Call(SimulatedSMC& smc, bool privileged) : smc_(smc), privileged_(privileged) {}

  private:
    std::optional<std::uint32_t> keyAt(std::uint32_t index) override {
        // Index order is ascending key code because keys_ is a std::map; std::next walks it from
        // the start.
        if (index >= smc_.keys_.size() || smc_.failingIndices_.count(index)) return std::nullopt;
        return std::next(smc_.keys_.begin(), index)->first;
    }
    Lookup find(std::uint32_t key) override {
        auto it = smc_.keys_.find(key);
        // A missing key is reported before the failing check, so a failing name that is not in the
        // table answers not found.
        if (it == smc_.keys_.end()) return {kResultKeyNotFound, {}};
        if (smc_.failingKeys_.count(key)) return {kResultError, {}};
        const Key& k = it->second;
        return {0, {k.size, k.type, k.attributes}};
    }
    std::optional<std::vector<std::uint8_t>> read(std::uint32_t key) override {
        // at() throws std::out_of_range for a code that is not in the table.
        return smc_.bytesLocked(smc_.keys_.at(key));
    }
    WriteAnswer write(std::uint32_t key, const KeyInfo& info, const SMCBlock& in) override {
        // Unprivileged writes fail at the kernel return, before the key is looked at; a block that
        // does not match the key's info fails only in the result byte.
        if (!privileged_) return {kSMCReturnNotPrivileged, 0};
        if (!declaresKey(in, info)) return {kSMCReturnSuccess, kResultBadArgument};
        Key& k = smc_.keys_.at(key);
        // The data passed on is at most the key's size and at most kMaxData bytes of the block.
        const auto data = std::span(in).subspan(smcblock::kData, std::min<std::size_t>(k.size, smcblock::kMaxData));
        return {kSMCReturnSuccess, smc_.writeLocked(k, data)};
    }

    SimulatedSMC& smc_;
    bool privileged_;
};

SMCCallResult SimulatedSMC::call(std::uint32_t selector, const SMCBlock& in, bool privileged) {
    std::lock_guard lock(mutex_);
    // The lock is held across the whole answer, so a call sees fans settled to this moment and no
    // other thread's changes midway.
    ++calls_;
    settleLocked();
    Call call(*this, privileged);
    return call.answer(selector, in);
}

namespace {

class SimulatedSMCConnection final : public SMCConnection {
  public:
    // Shared ownership keeps the SMC alive as long as any connection holds it.
    SimulatedSMCConnection(std::shared_ptr<SimulatedSMC> smc, bool privileged)
        : smc_(std::move(smc)), privileged_(privileged) {}
    SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& input) override {
        return smc_->call(selector, input, privileged_);
    }

  private:
    std::shared_ptr<SimulatedSMC> smc_;
    bool privileged_;
};

}  // namespace

SimulatedSMCService::SimulatedSMCService(std::shared_ptr<SimulatedSMC> smc, bool privileged)
    : smc_(std::move(smc)), privileged_(privileged) {}

std::vector<std::string> SimulatedSMCService::serviceNames() const { return {"AppleSMC", "AppleSMCKeysEndpoint"}; }

std::unique_ptr<SMCConnection> SimulatedSMCService::open(std::string_view serviceName) {
    // Both registry names open the same SMC; any other name gets no connection.
    if (serviceName != "AppleSMC" && serviceName != "AppleSMCKeysEndpoint") return nullptr;
    return std::make_unique<SimulatedSMCConnection>(smc_, privileged_);
}

}  // namespace vtl::sim

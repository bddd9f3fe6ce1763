#include "platform/sim/SimulatedSMC.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/SMCBlockLayout.h"

namespace vtl::sim {
namespace {

using namespace smcblock;

constexpr std::uint32_t kFLT = code("flt ");
constexpr std::uint32_t kUI8 = code("ui8 ");
constexpr std::uint32_t kUI16 = code("ui16");
constexpr std::uint32_t kUI32 = code("ui32");
constexpr std::uint32_t kFPE2 = code("fpe2");
constexpr std::uint32_t kFP2E = code("fp2e");
constexpr std::uint32_t kSP78 = code("sp78");

std::vector<std::uint8_t> floatBytes(double v) {
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

std::vector<std::uint8_t> be(std::uint64_t v, int n) {
    std::vector<std::uint8_t> out(n);
    for (int i = 0; i < n; ++i) out[i] = std::uint8_t(v >> (8 * (n - 1 - i)));
    return out;
}

std::uint64_t clampRound(double v, double max) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(std::min(v, max)));
}

std::vector<std::uint8_t> encode(std::uint32_t type, double v) {
    if (type == kFLT) return floatBytes(v);
    if (type == kUI8) return be(clampRound(v, 255), 1);
    if (type == kUI16) return be(clampRound(v, 65535), 2);
    if (type == kUI32) return be(clampRound(v, 4294967295.0), 4);
    if (type == kFPE2 || type == kFP2E) return be(clampRound(v * 4, 65535), 2);
    if (type == kSP78) {
        auto s = static_cast<std::int16_t>(std::clamp(std::lround(v * 256), -32768L, 32767L));
        return be(static_cast<std::uint16_t>(s), 2);
    }
    return {};
}

std::optional<double> decode(std::uint32_t type, const std::vector<std::uint8_t>& d) {
    if (type == kFLT && d.size() >= 4) {
        std::uint32_t bits = d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (type == kUI8 && !d.empty()) return d[0];
    if (type == kUI16 && d.size() >= 2) return (d[0] << 8) | d[1];
    if ((type == kFPE2 || type == kFP2E) && d.size() >= 2) return ((d[0] << 8) | d[1]) / 4.0;
    return std::nullopt;
}

}  // namespace

SimulatedSMC::SimulatedSMC(const Clock* clock) : clock_(clock) {
    std::lock_guard lock(mutex_);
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
    smc->setKey("TB0T", "sp78", encode(kSP78, 31.0));
    smc->setKey("B0AT", "flt ", floatBytes(31.5));
    smc->addFan(1200, 5779, 1200);
    smc->addFan(1200, 6241, 1250);
    return smc;
}

void SimulatedSMC::refreshCountLocked() {
    if (!fans_.empty()) {
        Key f;
        f.name = "FNum";
        f.type = kUI8;
        f.size = 1;
        f.attributes = 0x80;
        f.bytes = {std::uint8_t(fans_.size())};
        keys_[code("FNum")] = f;
    }
    if (countPinned_) return;
    Key& k = keys_[code("#KEY")];
    k.name = "#KEY";
    k.type = kUI32;
    k.size = 4;
    k.attributes = 0x80;
    k.bytes = be(keys_.size(), 4);
}

void SimulatedSMC::setKey(std::string_view name, std::string_view type, std::vector<std::uint8_t> bytes,
                          std::optional<std::uint32_t> size, std::uint8_t attributes) {
    std::lock_guard lock(mutex_);
    Key k;
    k.name = std::string(name);
    k.type = code(type);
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
    k.bytes = encode(k.type, value);
}

void SimulatedSMC::removeKey(std::string_view name) {
    std::lock_guard lock(mutex_);
    keys_.erase(code(name));
    if (auto it = keys_.find(code("#KEY")); it != keys_.end() && !countPinned_) it->second.bytes = be(keys_.size(), 4);
}

std::optional<std::vector<std::uint8_t>> SimulatedSMC::keyBytes(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(code(name));
    if (it == keys_.end()) return std::nullopt;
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
        k.name = fmt::format("F{}{}", i, suffix);
        k.type = field == 'M' ? kUI8 : kFLT;
        k.size = field == 'M' ? 1 : 4;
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
    return index < fans_.size() ? fans_[index] : Fan{};
}

void SimulatedSMC::setFanAutomaticSpeed(std::size_t index, double rpm) {
    std::lock_guard lock(mutex_);
    if (index >= fans_.size()) return;
    fans_[index].automaticSpeed = rpm;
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
        double goal = f.mode == 0 ? f.automaticSpeed : std::clamp(f.target, 0.0, f.max > 0 ? f.max : f.target);
        if (f.mode == 0) f.target = f.automaticSpeed;
        f.actual += (goal - f.actual) * k;
        if (std::abs(goal - f.actual) < 0.5) f.actual = goal;
    }
}

void SimulatedSMC::settleLocked() {
    if (!clock_) return;
    TimePoint now = clock_->continuousNow();
    if (lastSettle_) advanceLocked(toSeconds(now - *lastSettle_));
    lastSettle_ = now;
}

std::uint64_t SimulatedSMC::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::uint8_t> SimulatedSMC::bytesLocked(const Key& k) const {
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

std::uint8_t SimulatedSMC::writeLocked(Key& k, const std::vector<std::uint8_t>& bytes) {
    if (k.fan < 0) return kResultNotWritable;
    Fan& f = fans_[k.fan];
    auto v = decode(k.type, bytes);
    if (!v) return kResultBadArgument;
    switch (k.field) {
        case 'M':
            f.mode = *v != 0 ? 1 : 0;
            if (f.mode == 0) f.target = f.automaticSpeed;
            break;
        case 'T': f.target = *v; break;
        case 'n': f.min = *v; break;
        case 'x': f.max = *v; break;
        default: return kResultNotWritable;
    }
    return 0;
}

SMCCallResult SimulatedSMC::call(std::uint32_t selector, const SMCBlock& in, bool privileged) {
    std::lock_guard lock(mutex_);
    ++calls_;
    settleLocked();
    SMCCallResult r;
    if (selector != 2) {
        r.kernelReturn = kSMCReturnBadArgument;
        return r;
    }
    r.kernelReturn = kSMCReturnSuccess;
    r.outputSize = kSMCBlockSize;
    SMCBlock& out = r.output;
    const std::uint32_t keyCode = getU32(in, kKey);
    const std::uint8_t command = in[kCommand];
    out[kCommand] = command;
    putU32(out, kKey, keyCode);

    if (command == 8) {
        std::uint32_t index = getU32(in, kIndex);
        if (index >= keys_.size() || failingIndices_.count(index)) {
            out[kResult] = kResultKeyNotFound;
            return r;
        }
        auto it = keys_.begin();
        std::advance(it, index);
        putU32(out, kKey, it->first);
        return r;
    }

    auto it = keys_.find(keyCode);
    if (it == keys_.end() || failingKeys_.count(keyCode)) {
        out[kResult] = it == keys_.end() ? kResultKeyNotFound : kResultError;
        return r;
    }
    Key& k = it->second;
    switch (command) {
        case 9:
            putU32(out, kSize, k.size);
            putU32(out, kType, k.type);
            out[kAttr] = k.attributes;
            return r;
        case 5: {
            auto bytes = bytesLocked(k);
            std::size_t n = std::min<std::size_t>({bytes.size(), 32, k.size});
            std::copy_n(bytes.begin(), n, out.begin() + kData);
            return r;
        }
        case 6: {
            if (!privileged) {
                r.kernelReturn = kSMCReturnNotPrivileged;
                r.outputSize = 0;
                return r;
            }
            if (getU32(in, kSize) != k.size || getU32(in, kType) != k.type) {
                out[kResult] = kResultBadArgument;
                return r;
            }
            std::vector<std::uint8_t> bytes(in.begin() + kData, in.begin() + kData + std::min<std::size_t>(k.size, 32));
            out[kResult] = writeLocked(k, bytes);
            return r;
        }
        default: out[kResult] = kResultBadArgument; return r;
    }
}

namespace {

class SimulatedSMCConnection final : public SMCConnection {
  public:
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
    if (serviceName != "AppleSMC" && serviceName != "AppleSMCKeysEndpoint") return nullptr;
    return std::make_unique<SimulatedSMCConnection>(smc_, privileged_);
}

}  // namespace vtl::sim

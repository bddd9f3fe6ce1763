#include "platform/linux/LinuxHwmonSMCService.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "platform/SMCBlockLayout.h"
#include "platform/SMCFanKeys.h"
#include "platform/SMCKeyTable.h"
#include "platform/SMCValueCoding.h"
#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace smcblock;

constexpr long kSysfsMagic = 0x62656572;

using namespace SMCValueCoding;

// How a key's value maps to a sysfs attribute.
enum class Kind {
    constant,     // fixed bytes ("#KEY", "FNum")
    millidegree,  // temp*_input, °C × 1000
    rpm,          // fan*_input/_min/_max/_output/_target
    manualFlag,   // applesmc fan*_manual: 0 automatic, 1 manual
    pwmEnable,    // pwm*_enable: 1 manual; 2 and above automatic
    duty,         // pwm*: 0 ... 255, written only while the fan is forced here
    measuredMin,  // the fan's limits as the helper measured them (HwmonFanLimits)
    measuredMax,
    measuredLevels,  // the levels a chip rounds the duty to, as the helper found them
};

struct KeyDef {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint8_t attributes = 0x80;
    Kind kind = Kind::constant;
    fs::path file;
    bool writable = false;
    std::vector<std::uint8_t> bytes;          // constant keys
    fs::path enableFile;                      // duty: the fan's pwm*_enable
    fs::path targetFile;                      // pwmEnable: the speed target the chip holds in manual mode
    std::optional<long> unreadableAutomatic;  // pwmEnable: the chip's automatic mode when write-only
};

// A chip's own limit that names a speed: fan*_min is often an alarm threshold left at 0.
std::optional<double> chipLimit(const fs::path& file) {
    auto v = sysfs::readInt(file);
    if (!v || *v <= 0 || *v > 100000) return std::nullopt;
    return double(*v);
}

std::optional<std::string> chipName(const fs::path& hwmon) { return sysfs::readLine(hwmon / "name"); }

std::vector<fs::path> hwmonDirs(const fs::path& root) {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sysfs::under(root, "/sys/class/hwmon"), ec)) dirs.push_back(e.path());
    // hwmon2 before hwmon10.
    auto number = [](const fs::path& p) {
        auto s = p.filename().string();
        return s.size() > 5 ? std::atoi(s.c_str() + 5) : 0;
    };
    std::sort(dirs.begin(), dirs.end(), [&](const fs::path& a, const fs::path& b) { return number(a) < number(b); });
    return dirs;
}

// A chip's attributes sit in the hwmon folder or, for drivers like applesmc, in its device.
fs::path attributeFolder(const fs::path& hwmon, std::string_view probe) {
    std::error_code ec;
    if (fs::exists(hwmon / probe, ec)) return hwmon;
    if (fs::exists(hwmon / "device" / probe, ec)) return hwmon / "device";
    return hwmon;
}

// The indices N of files "<prefix>N<suffix>" in a folder, ascending.
std::vector<int> indices(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto name = e.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
            continue;
        auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        out.push_back(std::atoi(digits.c_str()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::optional<fs::path> findAppleSMC(const fs::path& root) {
    for (const auto& dir : hwmonDirs(root))
        if (chipName(dir) == "applesmc") return dir;
    return std::nullopt;
}

// One fan's keys; `rpmType` is the type its speeds are offered in, `chipIndex` the chip's
// place among the machine's hwmon chips.
void addFanKeys(std::map<std::uint32_t, KeyDef>& keys, int i, const fs::path& dir, int n, std::uint32_t rpmType,
                bool appleSMC, const std::string& chip, int chipIndex) {
    const std::string f = fmt::format("fan{}", n);
    const std::string pwm = fmt::format("pwm{}", n);
    const std::uint32_t rpmSize = rpmType == typeFLT ? 4 : 2;
    auto add = [&](std::string suffix, Kind kind, std::uint32_t type, std::uint32_t size, fs::path file,
                   bool writable) -> KeyDef* {
        if (!fileExists(file)) return nullptr;
        KeyDef k;
        k.name = *smcfan::key(i, suffix);
        k.type = type;
        k.size = size;
        k.kind = kind;
        k.file = std::move(file);
        // A fan the fan-control protocol cannot name is shown, never written.
        k.writable = writable && smcfan::controllable(i);
        k.attributes = writable ? 0xD4 : 0x80;
        auto code = smcblock::code(k.name);
        return &(keys[code] = std::move(k));
    };
    if (add("Ac", Kind::rpm, rpmType, rpmSize, dir / (f + "_input"), false)) {
        // Which fans share a chip (and may share its pwm outputs, whatever the numbers say).
        KeyDef k;
        k.name = *smcfan::key(i, "Ch");
        k.type = typeUI8;
        k.size = 1;
        k.bytes = {std::uint8_t(std::min(chipIndex, 255))};
        keys[code(k.name)] = std::move(k);
    }
    if (appleSMC) {
        add("Mn", Kind::rpm, rpmType, rpmSize, dir / (f + "_min"), true);
        add("Mx", Kind::rpm, rpmType, rpmSize, dir / (f + "_max"), false);
        add("Tg", Kind::rpm, rpmType, rpmSize, dir / (f + "_output"), true);
        add("Md", Kind::manualFlag, typeUI8, 1, dir / (f + "_manual"), true);
        return;
    }
    const fs::path enable = dir / (pwm + "_enable");
    if (fileExists(dir / pwm) && fileExists(enable)) {
        // Driven by its duty (fanN and pwmN by the drivers' numbering): the fan helper holds a
        // speed by a loop on the duty, so there is no target key. Limits the chip gives as
        // speeds are offered as they are, else the ones measured once.
        const auto lowest = chipLimit(dir / (f + "_min"));
        const auto highest = chipLimit(dir / (f + "_max"));
        const bool chipLimits = lowest && highest && *highest > *lowest;
        if (chipLimits) {
            add("Mn", Kind::rpm, rpmType, rpmSize, dir / (f + "_min"), false);
            add("Mx", Kind::rpm, rpmType, rpmSize, dir / (f + "_max"), false);
        } else {
            add("Mn", Kind::measuredMin, rpmType, rpmSize, dir / (f + "_input"), true);
            add("Mx", Kind::measuredMax, rpmType, rpmSize, dir / (f + "_input"), true);
        }
        if (auto* md = add("Md", Kind::pwmEnable, typeUI8, 1, enable, true)) {
            // The driver's pwm*_enable may be write-only; its automatic mode is 2.
            if (chip == "dell_smm") md->unreadableAutomatic = 2;
        }
        if (auto* dc = add("Dc", Kind::duty, typeUI8, 1, dir / pwm, true)) dc->enableFile = enable;
        add("Lv", Kind::measuredLevels, typeUI8, 1, dir / (f + "_input"), true);
        return;
    }
    add("Mn", Kind::rpm, rpmType, rpmSize, dir / (f + "_min"), false);
    add("Mx", Kind::rpm, rpmType, rpmSize, dir / (f + "_max"), false);
    // A target only where a mode hands the fan back to the chip: without pwmN_enable (fan hubs
    // with a target, with or without a duty) the target written last would hold for good.
    add("Tg", Kind::rpm, rpmType, rpmSize, dir / (f + "_target"), fileExists(enable));
    // Manual mode only where the chip has a speed target to hold; else the mode is read-only.
    // Handing the fan back returns the target too: a chip's automatic mode may use it.
    if (auto* md = add("Md", Kind::pwmEnable, typeUI8, 1, enable, fileExists(dir / (f + "_target"))))
        if (md->writable) md->targetFile = dir / (f + "_target");
}

std::map<std::uint32_t, KeyDef> buildTable(const fs::path& root) {
    std::map<std::uint32_t, KeyDef> keys;
    int fans = 0;
    if (auto smc = findAppleSMC(root)) {
        const fs::path dir = attributeFolder(*smc, "fan1_input");
        // The driver names each temperature by its SMC key; it gives millidegrees, offered here
        // as the float type the readers expect of temperature keys.
        const fs::path tdir = attributeFolder(*smc, "temp1_input");
        for (int n : indices(tdir, "temp", "_input")) {
            auto label = sysfs::readLine(tdir / ("temp" + std::to_string(n) + "_label"));
            if (!label || label->size() != 4) continue;
            KeyDef k;
            k.name = *label;
            k.type = typeFLT;
            k.size = 4;
            k.kind = Kind::millidegree;
            k.file = tdir / ("temp" + std::to_string(n) + "_input");
            keys[code(k.name)] = std::move(k);
        }
        // Intel Macs keep fan speeds as unsigned fixed point with two fraction bits.
        for (int n : indices(dir, "fan", "_input"))
            if (fans < smcfan::kMaxFans) addFanKeys(keys, fans++, dir, n, typeFPE2, true, "applesmc", 0);
    } else {
        // One numbering across every chip; fans beyond what keys can name are left out.
        int chipIndex = 0;
        for (const auto& hw : hwmonDirs(root)) {
            const fs::path dir = attributeFolder(hw, "fan1_input");
            const std::string chip = chipName(hw).value_or("");
            for (int n : indices(dir, "fan", "_input"))
                if (fans < smcfan::kMaxFans) addFanKeys(keys, fans++, dir, n, typeFLT, false, chip, chipIndex);
            ++chipIndex;
        }
    }
    if (keys.empty()) return keys;
    if (fans > 0) {
        KeyDef k;
        k.name = "FNum";
        k.type = typeUI8;
        k.size = 1;
        k.bytes = {std::uint8_t(fans)};
        keys[code(k.name)] = std::move(k);
    }
    KeyDef count;
    count.name = "#KEY";
    count.type = typeUI32;
    count.size = 4;
    count.bytes = *encodeValue(double(keys.size() + 1), typeUI32);
    keys[code(count.name)] = std::move(count);
    return keys;
}

class HwmonSMCConnection final : public SMCConnection, private SMCKeyTable {
  public:
    HwmonSMCConnection(std::map<std::uint32_t, KeyDef> keys, HwmonEnableState enableState, HwmonFanLimits limits)
        : keys_(std::move(keys)), enableState_(std::move(enableState)), limits_(std::move(limits)) {}
    ~HwmonSMCConnection() override {
        for (auto& [file, fd] : writeFds_) ::close(fd);
    }

    SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& in) override { return answer(selector, in); }

  private:
    std::optional<std::uint32_t> keyAt(std::uint32_t index) override {
        if (index >= keys_.size()) return std::nullopt;
        return std::next(keys_.begin(), index)->first;
    }

    Lookup find(std::uint32_t key) override {
        auto it = keys_.find(key);
        if (it == keys_.end()) return {kResultKeyNotFound, {}};
        const KeyDef& k = it->second;
        return {0, {k.size, k.type, k.attributes}};
    }

    // Nothing for a sensor that vanished or cannot be read right now.
    std::optional<std::vector<std::uint8_t>> read(std::uint32_t key) override {
        const KeyDef& k = keys_.at(key);
        if (k.kind == Kind::constant) return k.bytes;
        if (k.kind == Kind::measuredMin || k.kind == Kind::measuredMax || k.kind == Kind::measuredLevels) {
            const auto& l = measuredLimits(k.file);
            if (k.kind == Kind::measuredLevels) {
                if (!l.levels) return std::nullopt;
                return std::vector<std::uint8_t>{std::uint8_t(*l.levels)};
            }
            auto v = k.kind == Kind::measuredMin ? l.min : l.max;
            if (!v) return std::nullopt;
            return encodeValue(*v, k.type);
        }
        auto v = sysfs::readInt(k.file);
        if (!v) return std::nullopt;
        switch (k.kind) {
            case Kind::millidegree: return encodeValue(static_cast<double>(*v) / 1000.0, k.type);
            case Kind::rpm: return encodeValue(static_cast<double>(*v), k.type);
            case Kind::manualFlag: return std::vector<std::uint8_t>{std::uint8_t(*v != 0 ? 1 : 0)};
            case Kind::pwmEnable: return std::vector<std::uint8_t>{std::uint8_t(*v == 1 ? 1 : 0)};
            case Kind::duty: return std::vector<std::uint8_t>{std::uint8_t(std::clamp<std::int64_t>(*v, 0, 255))};
            default: return std::nullopt;
        }
    }

    WriteAnswer write(std::uint32_t key, const KeyInfo& info, const SMCBlock& in) override {
        const KeyDef& k = keys_.at(key);
        if (!k.writable) return {kSMCReturnSuccess, kResultNotWritable};
        if (!declaresKey(in, info)) return {kSMCReturnSuccess, kResultBadArgument};
        auto v = decodeNumeric(std::span(in).subspan(kData, kMaxData), k.type, k.size);
        if (!v || !std::isfinite(*v) || *v < 0) return {kSMCReturnSuccess, kResultBadArgument};
        if (k.kind == Kind::measuredLevels) {
            // 0: the fan has no levels after all.
            if (*v > HwmonFanLimits::kMaxLevels) return {kSMCReturnSuccess, kResultBadArgument};
            const int levels = int(std::lround(*v));
            bool stored = limits_.storeLevels(k.file, levels > 0 ? std::optional<int>(levels) : std::nullopt);
            measured_.erase(k.file);
            return stored ? WriteAnswer{} : WriteAnswer{kSMCReturnSuccess, kResultError};
        }
        if (k.kind == Kind::measuredMin || k.kind == Kind::measuredMax) {
            if (*v <= 0) return {kSMCReturnSuccess, kResultBadArgument};
            bool stored = k.kind == Kind::measuredMin ? limits_.storeMin(k.file, *v) : limits_.storeMax(k.file, *v);
            measured_.erase(k.file);
            return stored ? WriteAnswer{} : WriteAnswer{kSMCReturnSuccess, kResultError};
        }
        long value = std::lround(*v);
        if (k.kind == Kind::manualFlag) value = value != 0 ? 1 : 0;
        if (k.kind == Kind::duty) {
            // A duty only for a fan this helper forced: a chip in its automatic mode keeps its own.
            if (value > 255) return {kSMCReturnSuccess, kResultBadArgument};
            if (!automatic_.contains(k.enableFile)) return {kSMCReturnSuccess, kResultNotWritable};
        }
        if (k.kind == Kind::pwmEnable) return value != 0 ? force(k) : handBack(k);
        return written(writeAttribute(k.file, value));
    }

    static WriteAnswer written(int err) {
        if (err == EACCES || err == EPERM) return {kSMCReturnNotPrivileged, 0};
        if (err != 0) return {kSMCReturnSuccess, kResultError};
        return {};
    }

    // Never forced without a record of the way back: the mode, and the chip's own target.
    WriteAnswer force(const KeyDef& k) {
        auto known = automatic_.find(k.file);
        const bool fresh = !enableState_.recorded(k.file);
        auto automatic = known != automatic_.end() && !fresh
                             ? std::optional<long>(known->second)
                             : enableState_.rememberBeforeForcing(k.file, k.unreadableAutomatic);
        if (!automatic) return {kSMCReturnSuccess, kResultError};
        if (!k.targetFile.empty() && !targets_.contains(k.targetFile)) {
            if (!enableState_.rememberValue(k.targetFile)) {
                if (fresh) enableState_.forget(k.file);
                return {kSMCReturnSuccess, kResultError};
            }
            targets_[k.targetFile] = enableState_.recordedValue(k.targetFile).value_or(0);
        }
        automatic_[k.file] = *automatic;
        if (int err = writeAttribute(k.file, 1)) {
            // Refused: the fan never left its automatic mode, so nothing is kept that would
            // have it handed back (and counted as forced) later. A chip that took the mode
            // all the same keeps its record.
            if (fresh && sysfs::readInt(k.file) != 1) {
                enableState_.forget(k.file);
                automatic_.erase(k.file);
                if (!k.targetFile.empty()) {
                    enableState_.forget(k.targetFile);
                    targets_.erase(k.targetFile);
                }
            }
            return written(err);
        }
        return {};
    }

    // Back to the chip's own automatic mode (and target) as they were before forcing; a fan
    // never forced here is left as it is. The copies in memory serve when a record cannot be
    // read (no descriptor left); a way back that cannot be read at all is a failure, retried.
    WriteAnswer handBack(const KeyDef& k) {
        auto automatic = enableState_.automaticValue(k.file);
        if (auto known = automatic_.find(k.file); !automatic && known != automatic_.end()) automatic = known->second;
        if (!automatic && enableState_.recorded(k.file)) return {kSMCReturnSuccess, kResultError};
        std::optional<long> target;
        if (!k.targetFile.empty()) {
            if (auto known = targets_.find(k.targetFile); known != targets_.end()) target = known->second;
            if (!target) target = enableState_.recordedValue(k.targetFile);
            if (!target && enableState_.recorded(k.targetFile)) return {kSMCReturnSuccess, kResultError};
        }
        // The mode first: the old target written in manual mode would drive the fan there.
        if (automatic) {
            if (int err = writeAttribute(k.file, *automatic)) return written(err);
            // Back only once the chip reads the mode back (a write-only one cannot): a chip
            // that kept manual mode still has a forced fan, whose record is kept for the retry.
            if (auto now = sysfs::readInt(k.file); now && *now != *automatic) return {kSMCReturnSuccess, kResultError};
            enableState_.forget(k.file);
            automatic_.erase(k.file);
        }
        if (target) {
            if (int err = writeAttribute(k.targetFile, *target)) return written(err);
            enableState_.forget(k.targetFile);
            targets_.erase(k.targetFile);
        }
        return {};
    }

    // Writes a decimal number to a sysfs attribute; the errno on failure. An attribute once
    // written stays open, so that handing a fan back needs no new descriptor.
    int writeAttribute(const fs::path& file, long value) {
        std::string text = std::to_string(value);
        auto attempt = [&](int fd) {
            ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
            if (n != static_cast<ssize_t>(text.size())) return n < 0 ? errno : EIO;
            // An attribute takes the whole value; a copy of the tree outside sysfs (a fixture)
            // must not keep the tail of a longer value written before.
            struct statfs fsInfo {};
            if (::fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type != kSysfsMagic && ::ftruncate(fd, off_t(n)) != 0)
                return errno;
            return 0;
        };
        auto kept = writeFds_.find(file);
        if (kept != writeFds_.end()) {
            int err = attempt(kept->second);
            // A device that went away and came back has a new attribute behind the same path.
            if (err != ENODEV && err != ENXIO) return err;
            ::close(kept->second);
            writeFds_.erase(kept);
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        writeFds_[file] = fd;
        return attempt(fd);
    }

    struct Measured {
        fs::path record;
        HwmonFanLimits::Limits limits;
    };

    // A fan's measured limits: its record's name is found once, and the record is read until it
    // holds both limits, which a measurement then keeps (a tick asks for both, one key each).
    const HwmonFanLimits::Limits& measuredLimits(const fs::path& fanInput) {
        Measured& m = measured_[fanInput];
        if (m.limits.min && m.limits.max) return m.limits;
        if (m.record.empty()) m.record = limits_.recordFor(fanInput);
        m.limits = HwmonFanLimits::loadRecord(m.record);
        return m.limits;
    }

    std::map<std::uint32_t, KeyDef> keys_;
    HwmonEnableState enableState_;
    HwmonFanLimits limits_;
    std::map<fs::path, Measured> measured_;
    std::map<fs::path, int> writeFds_;
    // Each forced pwm fan's automatic mode, as recorded in enableState_, and the target of each
    // forced chip that holds one.
    std::map<fs::path, long> automatic_;
    std::map<fs::path, long> targets_;
};

}  // namespace

std::vector<std::string> LinuxHwmonSMCService::serviceNames() const {
    if (buildTable(root_).empty()) return {};
    return {"AppleSMC", "AppleSMCKeysEndpoint"};
}

std::unique_ptr<SMCConnection> LinuxHwmonSMCService::open(std::string_view serviceName) {
    if (serviceName != "AppleSMC" && serviceName != "AppleSMCKeysEndpoint") return nullptr;
    auto keys = buildTable(root_);
    if (keys.empty()) return nullptr;
    // Records kept by an earlier run belong to the attributes as they are now.
    std::vector<fs::path> attributes;
    for (const auto& [code, k] : keys) {
        if (k.kind != Kind::pwmEnable) continue;
        attributes.push_back(k.file);
        if (!k.targetFile.empty()) attributes.push_back(k.targetFile);
    }
    enableState_.adopt(attributes);
    return std::make_unique<HwmonSMCConnection>(std::move(keys), enableState_, limits_);
}

}  // namespace vtl

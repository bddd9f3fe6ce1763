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
#include <mutex>
#include <optional>
#include <set>

#include "platform/ErrorText.h"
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
    // Handing the fan back returns the target too: a chip's automatic mode may use it. The
    // target is known for every fan, also one no key names by a digit: the records of a fan
    // forced before its chip came back past the tenth still name both.
    const fs::path target = dir / (f + "_target");
    if (auto* md = add("Md", Kind::pwmEnable, typeUI8, 1, enable, fileExists(target)))
        if (fileExists(target)) md->targetFile = target;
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

}  // namespace

struct HwmonModes {
    using WriteAnswer = SMCKeyTable::WriteAnswer;

    // Refusals kept until the fan helper asks for them; beyond these only counted.
    static constexpr std::size_t kMaxRefusals = 32;

    explicit HwmonModes(HwmonEnableState state) : enableState(std::move(state)) {}
    ~HwmonModes() {
        for (auto& [file, fd] : writeFds) ::close(fd);
    }
    HwmonModes(const HwmonModes&) = delete;
    HwmonModes& operator=(const HwmonModes&) = delete;

    static WriteAnswer written(int err) {
        if (err == EACCES || err == EPERM) return {kSMCReturnNotPrivileged, 0};
        if (err != 0) return {kSMCReturnSuccess, SMCKeyTable::kResultError};
        return {};
    }
    static WriteAnswer failed() { return {kSMCReturnSuccess, SMCKeyTable::kResultError}; }

    // What the block's result byte cannot say: the file and the error, for the helper's log.
    void refused(std::string text) {
        if (refusals.size() < kMaxRefusals)
            refusals.push_back(std::move(text));
        else
            ++refusalsDropped;
    }
    static std::string writeFailure(const fs::path& file, long value, int err) {
        return fmt::format("writing {} to {} failed: {}", value, file.string(), errorText(err));
    }
    // Writes a value a connection asked for; a failure is kept with its file and error.
    WriteAnswer writeAsked(const fs::path& file, long value) {
        const int err = writeAttribute(file, value);
        if (err) refused(writeFailure(file, value, err));
        return written(err);
    }

    // Never forced without a record of the way back: the mode, and the chip's own target.
    WriteAnswer force(const KeyDef& k) {
        std::lock_guard lock(mutex);
        auto known = automatic.find(k.file);
        const bool fresh = !enableState.recorded(k.file);
        std::string why;
        auto way = known != automatic.end() && !fresh
                       ? std::optional<long>(known->second)
                       : enableState.rememberBeforeForcing(k.file, k.unreadableAutomatic, &why);
        if (!way) {
            refused(fmt::format("{} not forced: {}", k.file.string(), why));
            return failed();
        }
        if (!k.targetFile.empty() && !targets.contains(k.targetFile)) {
            auto target = enableState.rememberValue(k.targetFile, &why) ? enableState.recordedValue(k.targetFile, &why)
                                                                        : std::nullopt;
            if (!target) {
                refused(fmt::format("{} not forced: its target {}", k.file.string(), why));
                if (fresh) forgetNoted(k.file);
                return failed();
            }
            targets[k.targetFile] = *target;
        }
        automatic[k.file] = *way;
        if (int err = writeAttribute(k.file, 1)) {
            refused(writeFailure(k.file, 1, err));
            // Refused: the fan never left its automatic mode, so nothing is kept that would
            // have it handed back (and counted as forced) later. A chip that took the mode
            // all the same (the write answered an error) keeps its record: the fan is forced.
            if (fresh && sysfs::readInt(k.file) != 1) {
                forgetNoted(k.file);
                automatic.erase(k.file);
                if (!k.targetFile.empty()) {
                    forgetNoted(k.targetFile);
                    targets.erase(k.targetFile);
                }
            }
            return written(err);
        }
        return {};
    }

    // Back to the chip's own automatic mode (and target) as they were before forcing; a fan
    // never forced here is left as it is. The copies in memory serve when a record cannot be
    // read (no descriptor left); a way back that cannot be read at all is a failure, retried,
    // and so is a record that cannot be removed: the fan counts as forced while it is there.
    WriteAnswer handBack(const KeyDef& k) {
        std::lock_guard lock(mutex);
        std::string why;
        auto way = enableState.automaticValue(k.file, &why);
        if (auto known = automatic.find(k.file); !way && known != automatic.end()) way = known->second;
        if (!way && enableState.recorded(k.file)) {
            refused(fmt::format("{} not handed back: {}", k.file.string(), why));
            return failed();
        }
        std::optional<long> target;
        if (!k.targetFile.empty()) {
            if (auto known = targets.find(k.targetFile); known != targets.end()) target = known->second;
            if (!target) target = enableState.recordedValue(k.targetFile, &why);
            if (!target && enableState.recorded(k.targetFile)) {
                refused(fmt::format("{} not handed back: {}", k.targetFile.string(), why));
                return failed();
            }
        }
        // The mode first: the old target written in manual mode would drive the fan there.
        if (way) {
            // Back only once the chip reads the mode back (a write-only one cannot): a chip
            // that kept manual mode still has a forced fan, whose record is kept for the retry.
            // A write that answered an error, yet reads back the mode, is back all the same.
            const int err = writeAttribute(k.file, *way);
            auto now = sysfs::readInt(k.file);
            if (err && (!now || *now != *way)) {
                refused(writeFailure(k.file, *way, err));
                return written(err);
            }
            if (now && *now != *way) {
                refused(fmt::format("{} not handed back: the chip kept mode {}", k.file.string(), *now));
                return failed();
            }
            if (!forgetNoted(k.file)) return failed();
            automatic.erase(k.file);
        }
        if (target) {
            if (int err = writeAttribute(k.targetFile, *target)) {
                refused(writeFailure(k.targetFile, *target, err));
                return written(err);
            }
            if (!forgetNoted(k.targetFile)) return failed();
            targets.erase(k.targetFile);
        }
        return {};
    }

    // Removes an attribute's record; false, with why kept, when it stays.
    bool forgetNoted(const fs::path& file) {
        auto failure = enableState.forget(file);
        if (failure) refused(fmt::format("{}: {}", file.string(), *failure));
        return !failure;
    }

    bool forced(const fs::path& enableFile) {
        std::lock_guard lock(mutex);
        return automatic.contains(enableFile);
    }

    // The fans as the connection opened last numbers them: the numbers the fan helper and its
    // clients use, which a walk over the tree as it is now (a chip unplugged, another added)
    // may no longer give. Each mode's and target's fan, and the fans with a mode.
    void numberAs(const std::map<std::uint32_t, KeyDef>& keys) {
        std::lock_guard lock(mutex);
        numbering.emplace();
        for (const auto& [code, k] : keys) {
            if (k.kind != Kind::pwmEnable) continue;
            auto named = smcfan::parse(k.name);
            if (!named) continue;
            numbering->fanOf[k.file] = named->fan;
            if (!k.targetFile.empty()) numbering->fanOf[k.targetFile] = named->fan;
            numbering->withMode.insert(named->fan);
        }
    }

    // An attribute a record may be kept for: a fan's mode, or its chip's own target.
    struct Attribute {
        fs::path file;
        std::optional<int> fan;  // nothing: a fan the connection's numbers do not include
        fs::path enableFile;     // a target's: its fan's mode
    };

    ForcedFanRecords::Walk walk(const std::map<std::uint32_t, KeyDef>& keys, const std::set<int>& held) {
        std::lock_guard lock(mutex);
        ForcedFanRecords::Walk out;
        std::vector<Attribute> attributes;
        auto fanOf = [&](const fs::path& file, int now) -> std::optional<int> {
            if (!numbering) return now;
            auto it = numbering->fanOf.find(file);
            return it == numbering->fanOf.end() ? std::nullopt : std::optional<int>(it->second);
        };
        for (const auto& [code, k] : keys) {
            if (k.kind != Kind::pwmEnable) continue;
            auto named = smcfan::parse(k.name);
            if (!named) continue;
            const auto fan = fanOf(k.file, named->fan);
            if (!numbering && fan) out.recordedFans.insert(*fan);
            attributes.push_back({k.file, fan, {}});
            if (!k.targetFile.empty()) attributes.push_back({k.targetFile, fanOf(k.targetFile, named->fan), k.file});
        }
        if (numbering) out.recordedFans = numbering->withMode;
        std::vector<fs::path> files;
        for (const auto& a : attributes) files.push_back(a.file);
        auto placed = enableState.adopt(files);
        if (placed.unreadable) {
            out.unreadable = placed.unreadable;
            return out;
        }
        // The modes first: a chip's old target written while the fan is in manual mode would
        // drive the fan there.
        for (const bool targetsNow : {false, true}) {
            for (const auto& record : placed.records) {
                if (!record.attribute) {
                    if (!targetsNow) out.records.push_back({record.name, std::nullopt, record.whyNot});
                    continue;
                }
                const Attribute& a = attributes[*record.attribute];
                if (a.enableFile.empty() == targetsNow || (a.fan && held.contains(*a.fan))) continue;
                out.records.push_back({record.name, a.fan, handBackRecord(record.name, a)});
            }
        }
        return out;
    }

    // Writes one record's value back, reads it back, and only then removes the record; why
    // the record is kept otherwise, naming the file and the error.
    std::optional<std::string> handBackRecord(const std::string& name, const Attribute& a) {
        const bool mode = a.enableFile.empty();
        if (!mode && enableState.recorded(a.enableFile)) return "its mode could not be handed back";
        auto& memory = mode ? automatic : targets;
        std::string why;
        auto value = mode ? enableState.automaticValueOf(name, &why) : enableState.recordedValueOf(name, &why);
        if (auto known = memory.find(a.file); !value && known != memory.end()) value = known->second;
        if (!value) return why.empty() ? std::string("its record cannot be read") : why;
        // A write that answered an error is judged by what the attribute reads back.
        const int err = writeAttribute(a.file, *value);
        const auto now = sysfs::readInt(a.file);
        if (err && (!now || *now != *value)) return writeFailure(a.file, *value, err);
        if (mode && now && *now != *value)
            return fmt::format("the chip kept mode {} ({} reads it back)", *now, a.file.string());
        if (auto failure = enableState.forgetRecord(name)) return *failure;
        memory.erase(a.file);
        return std::nullopt;
    }

    std::vector<std::string> takeRefusals() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out = std::move(refusals);
        refusals.clear();
        if (refusalsDropped > 0) out.push_back(fmt::format("{} more refused writes not kept", refusalsDropped));
        refusalsDropped = 0;
        return out;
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
        auto kept = writeFds.find(file);
        if (kept != writeFds.end()) {
            int err = attempt(kept->second);
            // A device that went away and came back has a new attribute behind the same path.
            if (err != ENODEV && err != ENXIO) return err;
            ::close(kept->second);
            writeFds.erase(kept);
        }
        int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        writeFds[file] = fd;
        return attempt(fd);
    }

    struct Numbering {
        std::map<fs::path, int> fanOf;
        std::set<int> withMode;
    };

    std::mutex mutex;
    HwmonEnableState enableState;
    std::map<fs::path, int> writeFds;
    // Each forced pwm fan's automatic mode, as recorded in enableState, and the target of each
    // forced chip that holds one.
    std::map<fs::path, long> automatic;
    std::map<fs::path, long> targets;
    std::optional<Numbering> numbering;
    std::vector<std::string> refusals;
    std::size_t refusalsDropped = 0;
};

namespace {

class HwmonSMCConnection final : public SMCConnection, private SMCKeyTable {
  public:
    HwmonSMCConnection(std::map<std::uint32_t, KeyDef> keys, std::shared_ptr<HwmonModes> modes, HwmonFanLimits limits)
        : keys_(std::move(keys)), modes_(std::move(modes)), limits_(std::move(limits)) {}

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
            if (!modes_->forced(k.enableFile)) return {kSMCReturnSuccess, kResultNotWritable};
        }
        if (k.kind == Kind::pwmEnable) return value != 0 ? modes_->force(k) : modes_->handBack(k);
        std::lock_guard lock(modes_->mutex);
        return modes_->writeAsked(k.file, value);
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
    std::shared_ptr<HwmonModes> modes_;
    HwmonFanLimits limits_;
    std::map<fs::path, Measured> measured_;
};

}  // namespace

LinuxHwmonSMCService::LinuxHwmonSMCService(fs::path root, fs::path enableStateFolder,
                                           std::optional<fs::path> limitsFolder)
    : root_(std::move(root)),
      enableState_(std::move(enableStateFolder)),
      limits_(limitsFolder ? *limitsFolder : root_ / fs::path(HwmonFanLimits::kDefaultFolder).relative_path()),
      modes_(std::make_shared<HwmonModes>(enableState_)) {}

LinuxHwmonSMCService::~LinuxHwmonSMCService() = default;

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
    modes_->numberAs(keys);
    return std::make_unique<HwmonSMCConnection>(std::move(keys), modes_, limits_);
}

ForcedFanRecords::Walk LinuxHwmonSMCService::handBack(const std::set<int>& held) {
    // The tree as it is now: a chip reloaded or added since a connection was opened counts.
    return modes_->walk(buildTable(root_), held);
}

std::vector<std::string> LinuxHwmonSMCService::takeRefusals() { return modes_->takeRefusals(); }

}  // namespace vtl

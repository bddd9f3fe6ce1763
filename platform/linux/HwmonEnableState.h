#pragma once
// What "automatic" means for each hwmon fan: the pwm*_enable value the fan had before it was
// first forced (chips differ: 2 on some, 5 on others; 0 is full speed, 1 manual, and neither is
// ever written back as automatic), and the speed target a chip holds itself. Kept in a folder
// under /run so that a restarted fan helper can still hand such a fan back.
//
// A record is named after its chip as HwmonChipIdentity names it and after the attribute:
//   chip<device>~<chip's name>~<hwmonN>.<inode>[+]_<attribute>
// (the device and the name with '/' as '_' and every other byte but letters, digits, '.' and
// '-' as %XX; no device part for a chip of none; '+' where another chip had the same device and
// name when the record was made). A record belongs to the chip of its device and name in the
// same registration; failing that (the chip was registered again: a driver reload, a replug),
// to the one chip of its device and name there is now, unless another chip shared those when
// it was recorded ('+'): then, and wherever several chips could be its chip, it belongs to none,
// is kept and is named as still forced. hwmonN alone never places a record.
// Records an older helper left are named after the attribute's full path, or after the
// device, the chip's name and the attribute, where a chip of no device has its hwmonN for a
// device; such a record belongs to the one attribute that could have had its name under any
// hwmonN, and to none where several could.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/HwmonChipIdentity.h"

namespace vtl {

class HwmonEnableState {
  public:
    static constexpr const char* kDefaultFolder = "/run/vantorel/hwmon-enable";

    explicit HwmonEnableState(std::filesystem::path folder = kDefaultFolder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // What a record's name says of its chip.
    struct RecordName {
        std::optional<std::filesystem::path> device;
        std::string chip;
        std::string hwmon;
        std::uint64_t node = 0;
        bool shared = false;    // another chip had the same device and name when it was made
        std::string attribute;  // "pwm2_enable", "fan2_target"
    };
    static std::string nameFor(const HwmonChipIdentity& chip, bool shared, std::string_view attribute);
    // Nothing for a name this helper does not give (an older helper's, or none of ours).
    static std::optional<RecordName> parse(std::string_view name);

    // Where each record kept now belongs among `attributes` (the fans' modes and the chips' own
    // targets, as the tree is now): the index of its attribute, or why it belongs to none.
    struct Placement {
        std::string name;
        std::optional<std::size_t> attribute;
        std::string whyNot;
    };
    struct Placements {
        std::vector<Placement> records;
        // Why (an errno) the folder could not be listed: the records are then unknown.
        std::optional<int> unreadable;
    };
    // Places every record kept, and renames each one that belongs to an attribute under
    // another name (its chip registered again, or an older helper's name) to the name the
    // attribute's record has now, so that forcing the fan again finds it. A folder that is not
    // there holds none.
    Placements adopt(const std::vector<std::filesystem::path>& attributes) const;

    // Before forcing: records the attribute's current value, unless one is recorded already.
    // Returns the value that will return the fan to automatic, or nothing when no record could
    // be kept (the fan must then not be forced: nobody could hand it back), and then why in
    // `whyNot`, naming the file and the error.
    // `unreadable`: the automatic mode of a chip whose attribute cannot be read back (write-only).
    std::optional<long> rememberBeforeForcing(const std::filesystem::path& enableFile,
                                              std::optional<long> unreadable = std::nullopt,
                                              std::string* whyNot = nullptr) const;
    // The value that returns this fan to automatic, or nothing when it was never forced here or
    // its record cannot be read (see recorded(); why in `whyNot`). A fan found in manual mode
    // (1) before it was forced gets the chips' common automatic mode.
    std::optional<long> automaticValue(const std::filesystem::path& enableFile, std::string* whyNot = nullptr) const;
    // The same for a record by its name.
    std::optional<long> automaticValueOf(const std::string& recordName, std::string* whyNot = nullptr) const;
    std::optional<long> recordedValueOf(const std::string& recordName, std::string* whyNot = nullptr) const;
    // Another attribute's value as it was before forcing (a chip's own speed target), for the
    // way back: recorded unless recorded already; false (and why) when it could not be.
    bool rememberValue(const std::filesystem::path& file, std::string* whyNot = nullptr) const;
    std::optional<long> recordedValue(const std::filesystem::path& file, std::string* whyNot = nullptr) const;
    // A record exists (looked up without a file descriptor).
    bool recorded(const std::filesystem::path& enableFile) const;
    // Once the fan is back: the next forcing records afresh. Why the record is still there,
    // when it could not be removed.
    std::optional<std::string> forget(const std::filesystem::path& enableFile) const;
    std::optional<std::string> forgetRecord(const std::string& recordName) const;

    // The attribute's record: the one kept, else the one a forcing would make now; nothing when
    // the attribute's chip is not there.
    std::optional<std::filesystem::path> recordFor(const std::filesystem::path& file) const;

  private:
    std::optional<std::string> store(const std::filesystem::path& record, long value) const;
    struct Loaded {
        bool present = false;
        std::optional<long> value;  // nothing when present but not a whole number it takes
        std::string whyNot;
    };
    Loaded load(const std::filesystem::path& record) const;
    // A fan found in manual mode (1) or at full speed (0) is handed to the chips' common
    // automatic mode (2): 0 would hold it at full speed for good.
    static long automaticFrom(long recorded);
    // The largest value a record may hold: a mode is a small number (a byte at most); a speed
    // target fits 32 bits. Anything beyond was never read from such an attribute.
    static long largestValue(const std::string& recordName);

    std::filesystem::path folder_;
};

}  // namespace vtl

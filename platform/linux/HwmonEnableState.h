#pragma once
// What "automatic" means for each hwmon fan: the pwm*_enable value the fan had before it was
// first forced (chips differ: 2 on some, 5 on others; 0 is full speed, 1 manual, and neither is
// ever written back as automatic). Kept in a folder under /run so that a restarted fan helper
// can still hand such a fan back. A record is named after what survives the driver being
// reloaded (the device the chip belongs to, the chip's name and the attribute), not after its
// hwmonN, which a reloaded driver may not get again.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vtl {

class HwmonEnableState {
  public:
    static constexpr const char* kDefaultFolder = "/run/vantorel/hwmon-enable";

    explicit HwmonEnableState(std::filesystem::path folder = kDefaultFolder) : folder_(std::move(folder)) {}

    // Matches the records kept by an earlier run to the attributes present now: a record named
    // after the attribute's full path (as kept before records were named after the device),
    // also one of a chip that came back under another hwmonN, and one of a chip without a
    // device (named after its own hwmonN) that came back under another hwmonN, is renamed to
    // the attribute's record, where exactly one attribute could claim it. Records of chips not
    // present are left for when they come back.
    void adopt(const std::vector<std::filesystem::path>& attributes) const;

    // The names of the records kept, or why (an errno) the folder could not be read (a folder
    // that is not there holds none).
    struct Listing {
        std::vector<std::string> names;
        std::optional<int> unreadable;
    };
    Listing list() const;
    // A record's name with its chip's hwmonN left out: what a record of a chip without a device
    // has in common with the same chip under another hwmonN.
    static std::string withoutHwmonNumber(std::string name);

    // Before forcing: records the attribute's current value, unless one is recorded already.
    // Returns the value that will return the fan to automatic, or nothing when no record could
    // be kept (the fan must then not be forced: nobody could hand it back).
    // `unreadable`: the automatic mode of a chip whose attribute cannot be read back (write-only).
    std::optional<long> rememberBeforeForcing(const std::filesystem::path& enableFile,
                                              std::optional<long> unreadable = std::nullopt) const;
    // The value that returns this fan to automatic, or nothing when it was never forced here or
    // its record cannot be read (see recorded()). A fan found in manual mode (1) before it was
    // forced gets the chips' common automatic mode.
    std::optional<long> automaticValue(const std::filesystem::path& enableFile) const;
    // The same for a record by its name: nothing when it cannot be read.
    std::optional<long> automaticValueOf(const std::string& recordName) const;
    std::optional<long> recordedValueOf(const std::string& recordName) const;
    // Another attribute's value as it was before forcing (a chip's own speed target), for the
    // way back: recorded unless recorded already; false when it could not be.
    bool rememberValue(const std::filesystem::path& file) const;
    std::optional<long> recordedValue(const std::filesystem::path& file) const;
    // A record exists (looked up without a file descriptor).
    bool recorded(const std::filesystem::path& enableFile) const;
    // Once the fan is back: the next forcing records afresh.
    void forget(const std::filesystem::path& enableFile) const;
    void forgetRecord(const std::string& recordName) const;

    std::filesystem::path recordFor(const std::filesystem::path& enableFile) const;
    // The name the records had when they were named after the attribute's full path.
    std::filesystem::path pathNamedRecordFor(const std::filesystem::path& enableFile) const;

  private:
    bool store(const std::filesystem::path& record, long value) const;
    // Nothing without a record; -1 for one that is not a whole number the attribute takes.
    std::optional<long> load(const std::filesystem::path& record) const;
    // A fan found in manual mode (1) or at full speed (0) is handed to the chips' common
    // automatic mode (2): 0 would hold it at full speed for good.
    static long automaticFrom(long recorded);
    // The largest value a record may hold: a mode is a small number (a byte at most); a speed
    // target fits 32 bits. Anything beyond was never read from such an attribute.
    static long largestValue(const std::string& recordName);

    std::filesystem::path folder_;
};

}  // namespace vtl

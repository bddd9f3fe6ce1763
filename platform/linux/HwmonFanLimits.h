#pragma once
// The lowest and highest speed of hwmon fans whose chip gives none, as the fan helper measured
// them once, and the levels of a fan whose chip knows only a few: kept per chip and fan in a
// folder the helper owns and anybody may read, so that the application's readings show the same
// limits the helper holds its fans within.
#include <filesystem>
#include <optional>

namespace vtl {

class HwmonFanLimits {
  public:
    static constexpr const char* kDefaultFolder = "/var/lib/vantorel/fan-limits";

    struct Limits {
        std::optional<double> min;
        std::optional<double> max;
        // The duty runs only at k * 255 / levels (k = 0 ... levels).
        std::optional<int> levels;
    };
    static constexpr int kMaxLevels = 16;

    explicit HwmonFanLimits(std::filesystem::path folder = kDefaultFolder) : folder_(std::move(folder)) {}

    // What is known of the fan whose speed is `fanInput` (a chip's fanN_input).
    Limits load(const std::filesystem::path& fanInput) const { return loadRecord(recordFor(fanInput)); }
    // What a record (from recordFor) holds.
    static Limits loadRecord(const std::filesystem::path& record);
    // Stores one limit, keeping the other; false when the record could not be written.
    bool storeMin(const std::filesystem::path& fanInput, double rpm) const;
    bool storeMax(const std::filesystem::path& fanInput, double rpm) const;
    // Nothing: the fan has no levels (a record that said so was wrong).
    bool storeLevels(const std::filesystem::path& fanInput, std::optional<int> levels) const;

    // The record of a fan: named by the chip's driver, its device and the fan's number, so that
    // it survives the chip coming back as another hwmonN.
    std::filesystem::path recordFor(const std::filesystem::path& fanInput) const;

  private:
    bool store(const std::filesystem::path& fanInput, const Limits& limits) const;

    std::filesystem::path folder_;
};

}  // namespace vtl

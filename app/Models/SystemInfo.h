/*
 * Static description of the machine: chip, core counts and cluster clocks, memory, GPU, battery,
 * fans and model names, with optional fields left empty for what could not be read. The
 * architecture enum converts to and from its case name through rawValue, EnumCases and
 * fromRawValue, so a stored value survives a round trip as text.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Models/RawValue.h"

namespace vtl {

struct SystemInfo {
    // appleSilicon and intel name a Mac; a machine that is not one reports its instruction set.
    enum class Architecture { appleSilicon, intel, unknown, x86_64, arm64 };

    std::string chipName;
    // Starts as unknown and stays so unless detection sets one of the other cases.
    Architecture architecture = Architecture::unknown;
    int pCoreCount = 0;
    int eCoreCount = 0;
    int totalCores = 0;
    std::optional<double> pClusterMaxMHz;
    std::optional<double> eClusterMaxMHz;
    std::uint64_t totalRAMBytes = 0;
    std::optional<std::string> ramType;
    std::optional<int> ramSpeedMTps;
    bool hasGPU = false;
    std::optional<std::string> gpuName;
    std::optional<int> gpuCoreCount;
    bool hasBattery = false;
    std::optional<int> batteryDesignCapacityMAh;
    std::optional<int> batteryCycleCount;
    int fanCount = 0;
    // kUnknown when the machine does not say; pages show it in the interface language.
    std::string modelIdentifier;
    std::string modelFamily;

    // A view over a string literal, so it can be copied into the std::string model fields without
    // any lifetime concern.
    static constexpr std::string_view kUnknown = "Unknown";

    // Compares every field; an absent optional equals only another absent one, so a value read
    // later makes two records differ.
    bool operator==(const SystemInfo&) const = default;
};

constexpr std::string_view rawValue(SystemInfo::Architecture a) {
    switch (a) {
        case SystemInfo::Architecture::appleSilicon: return "appleSilicon";
        case SystemInfo::Architecture::intel: return "intel";
        case SystemInfo::Architecture::unknown: return "unknown";
        case SystemInfo::Architecture::x86_64: return "x86_64";
        case SystemInfo::Architecture::arm64: return "arm64";
    }
    // Reached only for a value outside the five named cases, such as one cast from an integer.
    return "";
}

template <>
struct EnumCases<SystemInfo::Architecture> {
    // Same order as the declaration; fromRawValue returns the first match, so each of the five
    // names must stay distinct.
    static constexpr std::array values{SystemInfo::Architecture::appleSilicon, SystemInfo::Architecture::intel,
                                       SystemInfo::Architecture::unknown, SystemInfo::Architecture::x86_64,
                                       SystemInfo::Architecture::arm64};
};

}  // namespace vtl

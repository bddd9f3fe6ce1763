#pragma once
// How fans are driven on one model: the mode and target keys (each a format taking the fan's
// index) and the mode bytes for manual and automatic control.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

struct FanControlSpec {
    std::string modeKeyFormat;
    std::string targetKeyFormat;
    std::uint8_t forcedMode = 0;
    std::uint8_t autoMode = 0;

    bool operator==(const FanControlSpec&) const = default;

    // The one spec a successful verification makes: "F%dMd", "F%dTg", 1, 0.
    static FanControlSpec verified();

    // Compact JSON with the four members.
    std::string toJSON() const;
    // Strict: every member present with its type, modes 0 to 255; other members ignored.
    static std::optional<FanControlSpec> fromJSON(std::string_view text);

    // The key of fan `index`: the format's one "%d" replaced by the fan's character as
    // SMCFanKeys spells it (0 to 9, then letters), so that "F%dMd" gives the key every other
    // part names. Formats are substituted, never handed to printf, and only formats of the form
    // "<text>%d<text>" give a key; anything else (or a fan no key can name) gives nothing.
    static std::optional<std::string> key(std::string_view format, int index);
    std::optional<std::string> modeKey(int index) const { return key(modeKeyFormat, index); }
    std::optional<std::string> targetKey(int index) const { return key(targetKeyFormat, index); }
};

}  // namespace vtl

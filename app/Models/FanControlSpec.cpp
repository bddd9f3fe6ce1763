#include "Models/FanControlSpec.h"

#include <nlohmann/json.hpp>

#include "platform/BoundedJson.h"
#include "platform/SMCFanKeys.h"

namespace vtl {

FanControlSpec FanControlSpec::verified() { return {"F%dMd", "F%dTg", 1, 0}; }

std::string FanControlSpec::toJSON() const {
    nlohmann::json j{{"modeKeyFormat", modeKeyFormat},
                     {"targetKeyFormat", targetKeyFormat},
                     {"forcedMode", forcedMode},
                     {"autoMode", autoMode}};
    return j.dump();
}

std::optional<FanControlSpec> FanControlSpec::fromJSON(std::string_view text) {
    // Read as every stored JSON text is: bounded in depth, a number beyond a double as the
    // largest one (no byte: the spec is not taken, the other settings stay).
    auto j = parseBoundedJson(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto str = [&](const char* name) -> std::optional<std::string> {
        auto it = j.find(name);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto byte = [&](const char* name) -> std::optional<std::uint8_t> {
        auto it = j.find(name);
        if (it == j.end()) return std::nullopt;
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 255) return std::uint8_t(it->get<std::uint64_t>());
        return std::nullopt;
    };
    auto mode = str("modeKeyFormat");
    auto target = str("targetKeyFormat");
    auto forced = byte("forcedMode");
    auto automatic = byte("autoMode");
    if (!mode || !target || !forced || !automatic) return std::nullopt;
    return FanControlSpec{*mode, *target, *forced, *automatic};
}

std::optional<std::string> FanControlSpec::key(std::string_view format, int index) {
    auto at = format.find("%d");
    if (at == std::string_view::npos || format.find('%', at + 2) != std::string_view::npos ||
        format.substr(0, at).find('%') != std::string_view::npos)
        return std::nullopt;
    // The fan's character as every other fan key spells it: "FAMd" for the eleventh fan.
    auto fan = smcfan::indexChar(index);
    if (!fan) return std::nullopt;
    return std::string(format.substr(0, at)) + *fan + std::string(format.substr(at + 2));
}

}  // namespace vtl

/*
 * Builds and reads back the fan helper's give-up messages from two shared phrases, so the text
 * that refusal and otherFanStill compose is exactly what isRefusal and fanThatStoodStill look for.
 * A refusal whose reason is otherFanStill nests one inside the other: "Fan 0 returned to
 * automatic: fan 2 stands still while fan 0 is forced".
 */
#include "shared/FanGiveUp.h"

#include <charconv>

#include <fmt/format.h>

namespace vtl::fangiveup {
namespace {

constexpr std::string_view kReturned = " returned to automatic: ";
constexpr std::string_view kStill = " stands still while fan ";

}  // namespace

std::string refusal(int fan, std::string_view why) { return fmt::format("Fan {}{}{}", fan, kReturned, why); }

bool isRefusal(std::string_view message) { return message.find(kReturned) != std::string_view::npos; }

std::string otherFanStill(int still, int forced) { return fmt::format("fan {}{}{} is forced", still, kStill, forced); }

std::optional<int> fanThatStoodStill(std::string_view message) {
    const auto why = message.find(kReturned);
    if (why == std::string_view::npos) return std::nullopt;
    // Only the text after the first kReturned is examined, so in the nested example rest is "fan 2
    // stands still while fan 0 is forced".
    std::string_view rest = message.substr(why + kReturned.size());
    if (!rest.starts_with("fan ") || rest.find(kStill) == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(4);
    int fan = -1;
    // The number must be followed directly by kStill, so "fan 2x stands still" gives nothing, and
    // "fan -1" parses but is rejected by the sign check.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), fan);
    if (ec != std::errc() || fan < 0 || !std::string_view(end, rest.data() + rest.size()).starts_with(kStill))
        return std::nullopt;
    return fan;
}

}  // namespace vtl::fangiveup

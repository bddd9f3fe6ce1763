#pragma once
// The words in which the fan helper says why it handed a forced fan back to automatic, and
// their reading by the application, which says it in the interface language: kept in one
// place, so that the reading follows the wording.
#include <optional>
#include <string>
#include <string_view>

namespace vtl::fangiveup {

// The helper's answer to every write for a fan it gave up: "Fan 0 returned to automatic: <why>".
std::string refusal(int fan, std::string_view why);
bool isRefusal(std::string_view message);

// Why, where another fan of the forced fan's chip stood still (a pwm of the forced fan may
// drive it): "fan 2 stands still while fan 0 is forced".
std::string otherFanStill(int still, int forced);
// The fan that stood still, where a refusal gives that as its reason.
std::optional<int> fanThatStoodStill(std::string_view message);

}  // namespace vtl::fangiveup

#pragma once
// The names of a fan's SMC keys: "F", one character for the fan and two for the value ("F0Ac").
// A Mac numbers its fans 0 to 9; the fans of a Linux machine beyond ten go on with A to Z and
// then a to z, so that every fan has keys of its own. The fan-control protocol names a fan by
// its digit ("F<digit>Md", "F<digit>Tg"), so only the first ten can be controlled.
#include <optional>
#include <string>
#include <string_view>

namespace vtl::smcfan {

inline constexpr int kMaxFans = 62;
inline constexpr int kMaxControllable = 10;

constexpr std::optional<char> indexChar(int fan) {
    if (fan < 0 || fan >= kMaxFans) return std::nullopt;
    if (fan < 10) return char('0' + fan);
    if (fan < 36) return char('A' + (fan - 10));
    return char('a' + (fan - 36));
}

// Nothing for a fan beyond kMaxFans or a suffix that is not two characters.
inline std::optional<std::string> key(int fan, std::string_view suffix) {
    auto c = indexChar(fan);
    if (!c || suffix.size() != 2) return std::nullopt;
    std::string k = "F";
    k += *c;
    k += suffix;
    return k;
}

constexpr bool controllable(int fan) { return fan >= 0 && fan < kMaxControllable; }

}  // namespace vtl::smcfan

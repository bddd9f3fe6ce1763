#pragma once
// The names of a fan's SMC keys: "F", one character for the fan and two for the value ("F0Ac").
// A Mac numbers its fans 0 to 9; the fans of a Linux machine beyond ten go on with A to Z and
// then a to z, so that every fan has keys of its own. The fan-control protocol names a fan by
// its digit ("F<digit>Md", "F<digit>Tg"), so only the first ten can be controlled. Every fan key
// in the program is spelt here, and read back here.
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

// The fan a key's second character names.
constexpr std::optional<int> indexOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 36 + (c - 'a');
    return std::nullopt;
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

// The key, or an empty name (a key no SMC has) for a fan no key can name.
inline std::string keyOrNone(int fan, std::string_view suffix) { return key(fan, suffix).value_or(""); }

struct FanKey {
    int fan;
    std::string_view suffix;
};
// The fan and value a fan key names ("F0Md": fan 0, "Md"); nothing for any other key.
constexpr std::optional<FanKey> parse(std::string_view key) {
    if (key.size() != 4 || key[0] != 'F') return std::nullopt;
    auto fan = indexOf(key[1]);
    if (!fan) return std::nullopt;
    return FanKey{*fan, key.substr(2)};
}

constexpr bool controllable(int fan) { return fan >= 0 && fan < kMaxControllable; }

}  // namespace vtl::smcfan

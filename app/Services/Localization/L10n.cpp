/*
 * Maps keys to and from their enumerator names through a name table generated from the same
 * X-macro list as the enum, so index i of the table names the key whose value is i.
 */
#include "Services/Localization/L10n.h"

#include <unordered_map>

namespace vtl::L10n {

namespace {

constexpr std::array<std::string_view, kKeyCount> kNames = {
#define VTL_L10N_NAME(name) std::string_view(#name),
    VTL_L10N_KEYS(VTL_L10N_NAME)
#undef VTL_L10N_NAME
};

}  // namespace

const std::array<Key, kKeyCount>& allKeys() {
    // Filled at compile time with 0, 1, ..., kKeyCount - 1 cast to Key, which covers every
    // enumerator because they take consecutive values from zero.
    static constexpr std::array<Key, kKeyCount> keys = [] {
        std::array<Key, kKeyCount> all{};
        for (std::size_t i = 0; i < kKeyCount; ++i) all[i] = static_cast<Key>(i);
        return all;
    }();
    return keys;
}

std::string_view keyName(Key key) {
    auto index = static_cast<std::size_t>(key);
    // A value cast from outside the list yields an empty name instead of reading past the table.
    return index < kKeyCount ? kNames[index] : std::string_view{};
}

std::optional<Key> keyFromName(std::string_view name) {
    static const std::unordered_map<std::string_view, Key> byName = [] {
        std::unordered_map<std::string_view, Key> map;
        map.reserve(kKeyCount);
        for (std::size_t i = 0; i < kKeyCount; ++i) map.emplace(kNames[i], static_cast<Key>(i));
        return map;
    }();
    auto it = byName.find(name);
    if (it == byName.end()) return std::nullopt;
    return it->second;
}

}  // namespace vtl::L10n

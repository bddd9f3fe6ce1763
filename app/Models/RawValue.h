#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vtl {

// Enumerations whose stored or shown value is the case name. Each such enumeration provides
// `rawValue(E)` (found by argument-dependent lookup) and a specialisation of `EnumCases<E>`
// listing its cases in order.
template <class E>
struct EnumCases;

template <class E>
constexpr const auto& allCases() {
    return EnumCases<E>::values;
}

// The case whose name is exactly `text` (case-sensitive), or nothing.
template <class E>
std::optional<E> fromRawValue(std::string_view text) {
    for (E e : EnumCases<E>::values)
        if (rawValue(e) == text) return e;
    return std::nullopt;
}

}  // namespace vtl

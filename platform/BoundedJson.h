#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vtl {

// Nothing we store nests deeper than a few levels; a deeper document is damage or hostile, and
// copying or writing it back would recurse once per level.
inline constexpr std::size_t kMaxJsonDepth = 32;

// JSON text from a file or a stored value. A text that is not JSON, or that nests arrays and
// objects deeper than `maxDepth`, gives a discarded value (is_discarded()). A number beyond a
// double (1e999, -1e999: the only way to write an infinity in JSON, which the parser alone
// refuses with the whole document) reads as the largest double on its side, so that it costs
// no other value and its reader brings it into range like any other number too large.
nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace vtl

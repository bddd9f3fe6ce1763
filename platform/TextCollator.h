#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vtl {

// Orders texts (UTF-8) as the user's locale does, regardless of case. Safe to call from any
// thread.
class TextCollator {
  public:
    virtual ~TextCollator() = default;
    // One rank per text into `out`: equal for texts the order holds equal, lower for the one
    // that comes first.
    virtual void rank(std::span<const std::string_view> texts, std::vector<std::uint32_t>& out) const = 0;
};

// The order where no locale's is at hand: ASCII letters folded, then bytes.
const TextCollator& asciiFoldingCollator();

}  // namespace vtl

/*
 * Provides the fallback collator: one shared, stateless instance that ranks texts by sorting their
 * indices under a case-folding byte order.
 */
#include "platform/TextCollator.h"

#include <algorithm>
#include <numeric>

namespace vtl {

namespace {

class AsciiFoldingCollator final : public TextCollator {
  public:
    void rank(std::span<const std::string_view> texts, std::vector<std::uint32_t>& out) const override {
        // Only ASCII A–Z is folded; every other byte, UTF-8 included, compares as an unsigned
        // value.
        auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        auto before = [&fold](std::string_view a, std::string_view b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [&fold](char x, char y) { return fold(x) < fold(y); });
        };
        std::vector<std::uint32_t> order(texts.size());
        std::iota(order.begin(), order.end(), 0u);
        // std::sort is not stable, but texts that compare equal all get one rank, so their order
        // among themselves does not matter.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return before(texts[a], texts[b]); });
        out.assign(texts.size(), 0);
        std::uint32_t rank = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Equal neighbours share a rank, so ranks stay dense: texts "b", "A", "a" rank 1, 0,
            // 0.
            if (i > 0 && before(texts[order[i - 1]], texts[order[i]])) ++rank;
            out[order[i]] = rank;
        }
    }
};

}  // namespace

const TextCollator& asciiFoldingCollator() {
    static const AsciiFoldingCollator collator;
    return collator;
}

}  // namespace vtl

/*
 * Gives each text a dense collation rank in the locale's order, case ignored. Texts that collate
 * equal share a rank, and the next distinct text gets the next rank with no gap. The mutex lets
 * one caller at a time use the collator.
 */
#include "platform/qt/QtTextCollator.h"

#include <algorithm>
#include <numeric>

namespace vtl {

QtTextCollator::QtTextCollator(const QLocale& locale) : collator_(locale) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

void QtTextCollator::rank(std::span<const std::string_view> texts, std::vector<std::uint32_t>& out) const {
    std::lock_guard lock(mutex_);
    // A key per text once, then byte comparisons of keys: far cheaper than comparing the texts.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    for (std::string_view text : texts)
        keys.push_back(collator_.sortKey(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    std::vector<std::uint32_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0u);
    // The sort only orders indices, so texts with equal keys may come out in any order among
    // themselves; the ranks below do not depend on that order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a].compare(keys[b]) < 0; });
    out.assign(texts.size(), 0);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The rank goes up only where a key is strictly greater than the one before it: for sorted
        // keys k0 < k1 = k1' < k2 the ranks are 0, 1, 1, 2.
        if (i > 0 && keys[order[i - 1]].compare(keys[order[i]]) < 0) ++rank;
        out[order[i]] = rank;
    }
}

}  // namespace vtl

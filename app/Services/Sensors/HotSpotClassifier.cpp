/*
 * Sorts the peaks, takes the 40th-percentile one as the baseline and denylists each key whose peak
 * is at or above baseline plus 12.
 */
#include "Services/Sensors/HotSpotClassifier.h"

#include <algorithm>
#include <vector>

namespace vtl::HotSpotClassifier {

Result classifyWithStats(const std::map<std::string, double>& peaks) {
    const std::size_t n = peaks.size();
    if (n < 4) return {};
    std::vector<double> sorted;
    sorted.reserve(n);
    for (const auto& [key, peak] : peaks) sorted.push_back(peak);
    std::sort(sorted.begin(), sorted.end());
    // With n = 10 the index is 10 * 40 / 100 - 1 = 3, the fourth-lowest peak; with n = 4 it is 0,
    // the lowest.
    const std::size_t i = n * 40 >= 100 ? n * 40 / 100 - 1 : 0;
    Result r;
    r.baseline = sorted[i];
    r.cutoff = r.baseline + 12.0;
    for (const auto& [key, peak] : peaks)
        if (peak >= r.cutoff) r.denylist.insert(key);
    return r;
}

}  // namespace vtl::HotSpotClassifier

/*
 * Returns the highest temperature after trimming hot values that stand far above the lower
 * quartile.
 */
#include "Services/Sensors/TemperatureOutlierFilter.h"

#include <algorithm>

namespace vtl::TemperatureOutlierFilter {

std::optional<double> maxRejectingOutliers(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    if (values.size() < 4) return *std::max_element(values.begin(), values.end());
    std::sort(values.begin(), values.end());
    // The quartile is taken once from the full sorted list. For example, {40, 41, 42, 43, 70}
    // gives q = 41: 70 is 29 above it and is dropped, then 43 is returned.
    const double q = values[values.size() / 4];
    int removalsLeft = 10;
    while (true) {
        double top = values.back();
        if (top - q >= 20.0 && removalsLeft > 0 && values.size() > 3) {
            values.pop_back();
            --removalsLeft;
            continue;
        }
        return top;
    }
}

}  // namespace vtl::TemperatureOutlierFilter

#pragma once
#include <optional>
#include <vector>

namespace vtl::TemperatureOutlierFilter {

// The largest value after dropping, one by one, top values 20 °C or more above the lower
// quartile (at most 10 of them, keeping at least three values). Fewer than four values are
// not filtered.
std::optional<double> maxRejectingOutliers(std::vector<double> values);

}  // namespace vtl::TemperatureOutlierFilter

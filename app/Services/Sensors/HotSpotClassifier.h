#pragma once
#include <map>
#include <set>
#include <string>

namespace vtl::HotSpotClassifier {

struct Result {
    std::set<std::string> denylist;
    double baseline = 0.0;
    double cutoff = 0.0;
};

// Sensors whose peak lies 12 °C or more above the 40th-percentile peak; nothing with fewer
// than four sensors.
Result classifyWithStats(const std::map<std::string, double>& peaks);

}  // namespace vtl::HotSpotClassifier

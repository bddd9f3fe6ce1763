#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace vtl {

// Running median of the last `windowSize` CPU temperatures; with two samples the lower one,
// so a single spike never shows before it is confirmed.
struct CPUTemperatureSmoother {
    std::vector<double> samples;  // oldest first
    std::size_t windowSize = 3;

    double push(double value) {
        if (samples.size() >= windowSize && !samples.empty()) samples.erase(samples.begin());
        samples.push_back(value);
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.size() == 2) return sorted[0];
        return sorted[sorted.size() / 2];
    }
};

}  // namespace vtl

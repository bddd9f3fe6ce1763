#include "Models/Format.h"

#include <cmath>

#include <fmt/format.h>

namespace vtl::format {

namespace {
constexpr double kMiB = 1048576.0;

// Whole megabytes, rounded half away from zero; a value no integer holds is written as it is.
std::string wholeMB(double mib) { return fmt::format("{:.0f} MB", std::round(mib) + 0.0); }
}  // namespace

std::string percent(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction)) return kDash;
    return fmt::format("{:.0f} %", std::round(*fraction * 100) + 0.0);
}

std::string percentLabel(double fraction) {
    if (!std::isfinite(fraction)) return kDash;
    return fmt::format("{:.0f}%", std::round(fraction * 100) + 0.0);
}

std::string megabytes(std::uint64_t bytes) {
    const double mib = double(bytes) / kMiB;
    if (mib >= 1024) return fmt::format("{:.1f} GB", mib / 1024);
    return wholeMB(mib);
}

}  // namespace vtl::format

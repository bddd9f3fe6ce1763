#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vtl::format {

// The figures the views show, as text. Numbers are written without a locale (a period as the
// decimal separator, no grouping), byte units are powers of 1024, a whole number is the nearest
// one with halves away from zero, and a missing or unusable value is the dash.

inline constexpr const char* kDash = "\u2014";

// A fraction as a whole percentage followed by a space and "%" ("37 %"); the dash for nothing
// or a value that is not finite.
std::string percent(std::optional<double> fraction);
// A fraction as a whole percentage directly followed by "%" ("37%"); the dash for a value that
// is not finite.
std::string percentLabel(double fraction);
// Whole megabytes below 1 GiB ("512 MB"), from there gigabytes with one decimal ("1.5 GB").
std::string megabytes(std::uint64_t bytes);

}  // namespace vtl::format

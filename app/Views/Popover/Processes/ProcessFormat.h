#pragma once
#include <QColor>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Models/ProcessSnapshot.h"

namespace vtl::process_format {

// The CPU column's colour: primary below 0.7 of one core, then yellow, orange from 0.85, red
// from 0.95.
QColor cpuColor(double share);

// The priorities the row's menu offers, with their entries' texts.
struct PriorityChoice {
    const char* title;
    std::int32_t nice;
};
inline constexpr PriorityChoice kPriorityChoices[] = {{"Default priority", 0}, {"Lower priority", 5}, {"Lowest", 10}};
// The confirmation's name for a nice value: "Default priority", "Lower priority", "Lowest
// priority", or "Nice = <n>" outside 0...20.
std::string priorityLabel(std::int32_t nice);

// The shown list: every snapshot whose lower-cased name or decimal pid contains the trimmed,
// lower-cased query, in the given order; all of them for an empty query.
std::vector<ProcessSnapshot> filtered(const std::vector<ProcessSnapshot>& all, std::string_view search);

}  // namespace vtl::process_format

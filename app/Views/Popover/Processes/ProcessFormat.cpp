/*
 * Provides the process page's pure helpers: the CPU colour by share, the readable name for a nice
 * value, and the filter that narrows the snapshot list by name or pid.
 */
#include "Views/Popover/Processes/ProcessFormat.h"

#include <fmt/format.h>

#include <QString>

#include "Views/VTLTheme.h"

namespace vtl::process_format {

QColor cpuColor(double share) {
    if (share >= 0.95) return VTLTheme::red();
    if (share >= 0.85) return VTLTheme::orange();
    if (share >= 0.7) return VTLTheme::yellow();
    return VTLTheme::primaryText();
}

// Maps nice values: 0 gives "Default priority", 5 gives "Lower priority", 15 gives "Lowest
// priority", and -5 or 21 give "Nice = -5" or "Nice = 21".
std::string priorityLabel(std::int32_t nice) {
    if (nice == 0) return "Default priority";
    if (nice >= 1 && nice <= 9) return "Lower priority";
    if (nice >= 10 && nice <= 20) return "Lowest priority";
    return fmt::format("Nice = {}", nice);
}

std::vector<ProcessSnapshot> filtered(const std::vector<ProcessSnapshot>& all, std::string_view search) {
    // Unicode-aware trimming and lower-casing, as a person types names in any script.
    const QString query = QString::fromUtf8(search.data(), qsizetype(search.size())).trimmed().toLower();
    if (query.isEmpty()) return all;
    std::vector<ProcessSnapshot> out;
    for (const ProcessSnapshot& p : all) {
        // The pid test is substring matching on the decimal text, so "12" matches both 1234 and
        // 512.
        if (QString::fromStdString(p.name).toLower().contains(query) || QString::number(p.pid).contains(query))
            out.push_back(p);
    }
    return out;
}

}  // namespace vtl::process_format

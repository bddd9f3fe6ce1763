/*
 * Builds the CSV by merging series. cellsOf scales each series and orders it by moment with one
 * cell per moment. makeCSV takes the sorted union of all moments as rows, then walks every column
 * with its own cursor. A cell is written only when the column's next moment equals the row's
 * moment.
 */
#include "Services/System/HistoryCSVExporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace vtl {

namespace {

// When a point was taken: on the continuous clock, which orders the rows, and on the wall
// clock, which the row shows.
using Moment = std::pair<TimePoint, WallTime>;
using Cells = std::vector<std::pair<Moment, double>>;

// The series' scaled points in the order taken, one per moment (the later of equal ones).
Cells cellsOf(const HistorySeries& series, double factor) {
    Cells cells;
    cells.reserve(series.size());
    // A factor of 100 turns fractions into percents, so 0.425 prints as 42.500.
    for (const auto& p : series) cells.emplace_back(Moment{p.time, p.wall}, p.value * factor);
    // Moments compare by continuous time first, then wall time. The stable sort keeps input order
    // among equal moments, so the later point replaces the earlier one below.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Cells unique;
    unique.reserve(cells.size());
    for (auto& c : cells) {
        if (!unique.empty() && unique.back().first == c.first)
            unique.back() = c;
        else
            unique.push_back(c);
    }
    return unique;
}

}  // namespace

std::string HistoryCSVExporter::makeCSV(const Series& s) {
    const std::array<Cells, 8> columns{cellsOf(s.cpu, 100),     cellsOf(s.pCore, 100),  cellsOf(s.eCore, 100),
                                       cellsOf(s.gpu, 100),     cellsOf(s.memory, 100), cellsOf(s.diskRead, 1),
                                       cellsOf(s.diskWrite, 1), cellsOf(s.ane, 100)};

    std::vector<Moment> rows;
    for (const auto& c : columns)
        for (const auto& cell : c) rows.push_back(cell.first);
    std::sort(rows.begin(), rows.end());
    // Rows hold every distinct moment of every column, in ascending order.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::string out;
    out.reserve(64 + 96 * rows.size());
    out += kHeader;
    out += '\n';
    std::array<std::size_t, 8> next{};
    auto sink = std::back_inserter(out);
    for (const auto& t : rows) {
        out += iso8601UTC(t.second, Iso8601::milliseconds);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            out += ',';
            const auto& col = columns[i];
            // Each column's moments are sorted and appear among the rows, so its cursor meets them
            // in order. For a column with moments b and d and rows a, b, c, d, the cells are
            // empty, value, empty, value.
            if (next[i] < col.size() && col[next[i]].first == t) {
                fmt::format_to(sink, "{:.3f}", col[next[i]].second);
                ++next[i];
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace vtl

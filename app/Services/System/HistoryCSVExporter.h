#pragma once
#include <string>

#include "Models/HistoryPoint.h"

namespace vtl {

// The metric histories as CSV text: one row per moment a point was taken, over all series.
class HistoryCSVExporter {
  public:
    // Fractions for cpu, pCore, eCore, gpu, memory and ane; bytes per second for the disks.
    struct Series {
        HistorySeries cpu{};
        HistorySeries pCore{};
        HistorySeries eCore{};
        HistorySeries gpu{};
        HistorySeries memory{};
        HistorySeries diskRead{};
        HistorySeries diskWrite{};
        HistorySeries ane{};
    };

    static constexpr const char* kHeader =
        "timestamp,cpu_percent,p_core_percent,e_core_percent,gpu_percent,memory_percent,"
        "disk_read_bytes_s,disk_write_bytes_s,ane_percent";

    // Header line, then rows in the order they were taken (by the points' continuous time), each
    // stamped with the wall clock's time then: after the wall clock was set back the stamps go
    // back too, as they did. A series without a point at a row's moment leaves its cell empty,
    // and of two points with the same times the later one counts. Never fails.
    static std::string makeCSV(const Series& series);

    HistoryCSVExporter() = delete;
};

}  // namespace vtl

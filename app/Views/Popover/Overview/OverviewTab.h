#pragma once
#include <QColor>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/MemoryStats.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"

class QFrame;
class QLabel;

namespace vtl {

class HistoryRangePicker;
class MetricChartView;
class PressureBanner;

// The page the popover opens on: a memory-pressure banner with a relief button and the
// user's largest processes while the system reports pressure; the history charts the user
// switched on; and the "Now" list of current values, whose symbols carry colour cues. It writes
// only the history range and relieves only this program's own memory.
class OverviewTab : public MetricPage {
    Q_OBJECT
  public:
    static constexpr const char* kNowTitle = "Now";
    static constexpr int kCleanupTargets = 3;

    explicit OverviewTab(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~OverviewTab() override;

    // The colour cues of the symbols.
    static QColor loadTint(std::optional<double> fraction);
    static QColor memoryTint(const std::optional<MemoryStats>& reading);
    static QColor temperatureTint(std::optional<double> celsius);

    void refresh() override;

  private:
    struct Chart {
        MetricChartView* view = nullptr;
    };
    void refreshCharts(const DisplayPreferences& prefs);
    void refreshNow();
    page::Row addRow(const char* symbol, const char* objectName);
    void setRowTint(page::Row& row, const char* symbol, std::optional<QColor> tint);

    PressureBanner* banner_ = nullptr;
    QWidget* graphs_ = nullptr;
    QFrame* divider_ = nullptr;
    QLabel* graphsTitle_ = nullptr;
    HistoryRangePicker* picker_ = nullptr;
    MetricChartView* cpuChart_ = nullptr;
    MetricChartView* pChart_ = nullptr;
    MetricChartView* eChart_ = nullptr;
    MetricChartView* gpuChart_ = nullptr;
    MetricChartView* memoryChart_ = nullptr;
    QWidget* now_ = nullptr;
    QLabel* nowTitle_ = nullptr;
    page::Row cpuRow_, pRow_, eRow_, pClockRow_, eClockRow_, gpuRow_, tempRow_, memoryRow_, swapRow_;
};

}  // namespace vtl

#pragma once
#include <optional>
#include <string>

#include "Models/DisplayPreferences.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"

class QLabel;

namespace vtl {

class HistoryRangePicker;
class MetricChartView;
class UsageBar;
class VTLCardStyle;
class VTLHeroNumber;

// The GPU page: the device utilization, its tiler and renderer parts where the source gives
// them, and the history chart; only a note while the GPU cannot be read. It writes only the
// history range.
class GPUSection : public MetricPage {
    Q_OBJECT
  public:
    static constexpr const char* kDeviceLabel = "Device";
    static constexpr const char* kTilerLabel = "Tiler";
    static constexpr const char* kRendererLabel = "Renderer";
    static constexpr const char* kChartTitle = "GPU";

    explicit GPUSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~GPUSection() override;

    void refresh() override;

  private:
    VTLCardStyle* heroCard_ = nullptr;
    VTLHeroNumber* hero_ = nullptr;
    UsageBar* bar_ = nullptr;
    VTLCardStyle* breakdownCard_ = nullptr;
    QLabel* breakdownTitle_ = nullptr;
    page::Row tiler_;
    page::Row renderer_;
    VTLCardStyle* chartCard_ = nullptr;
    QLabel* chartTitle_ = nullptr;
    HistoryRangePicker* picker_ = nullptr;
    MetricChartView* chart_ = nullptr;
    VTLCardStyle* unavailableCard_ = nullptr;
    QLabel* unavailableTitle_ = nullptr;
    QLabel* unavailableBody_ = nullptr;
};

}  // namespace vtl

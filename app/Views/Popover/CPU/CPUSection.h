#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Views/Popover/Parts/MetricPage.h"

class QLabel;

namespace vtl {

class MetricChartView;
class HistoryRangePicker;
class PerCoreBarsView;
class UsageBar;
class VTLCardStyle;
class VTLHeroNumber;

// The CPU page: the total usage, a card for each cluster that has cores with its usage, clock
// and per-core bars (or a note when the core layout is unknown), and the history charts. It keeps no
// readings of its own. It writes only the history range.
class CPUSection : public MetricPage {
    Q_OBJECT
  public:
    static constexpr const char* kNoLayoutNote = "CPU-Topologie konnte nicht gelesen werden.";
    static constexpr const char* kTotalChartTitle = "CPU gesamt";

    explicit CPUSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~CPUSection() override;

    void refresh() override;

  private:
    struct ClusterCard {
        VTLCardStyle* card = nullptr;
        QLabel* symbol = nullptr;
        QLabel* name = nullptr;
        QLabel* usage = nullptr;
        QLabel* clock = nullptr;
        QLabel* maxClock = nullptr;
        PerCoreBarsView* bars = nullptr;
    };
    ClusterCard makeClusterCard(const char* objectName, const char* symbol, const char* barsSymbol, const char* prefix,
                                const QColor& tint);
    void updateCluster(ClusterCard& card, const std::string& name, std::optional<double> usage,
                       std::optional<double> currentMHz, std::optional<double> maxMHz,
                       const std::vector<double>* perCore, bool clocksMeasured);

    VTLHeroNumber* hero_ = nullptr;
    QLabel* totalLabel_ = nullptr;
    QLabel* coreCount_ = nullptr;
    UsageBar* totalBar_ = nullptr;
    ClusterCard pCard_;
    ClusterCard eCard_;
    VTLCardStyle* noteCard_ = nullptr;
    VTLCardStyle* chartsCard_ = nullptr;
    QLabel* chartsTitle_ = nullptr;
    HistoryRangePicker* picker_ = nullptr;
    MetricChartView* cpuChart_ = nullptr;
    MetricChartView* pChart_ = nullptr;
    MetricChartView* eChart_ = nullptr;
};

}  // namespace vtl

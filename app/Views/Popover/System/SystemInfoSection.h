#pragma once
#include <cstdint>
#include <string>

#include "Models/SystemInfo.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"

class QLabel;

namespace vtl {

class VTLCardStyle;

// The system page: what the machine is, as detected once at start (processor, memory,
// graphics, battery design data, fans, model), and the battery's temperature as it changes.
// It writes nothing.
class SystemInfoSection : public MetricPage {
    Q_OBJECT
  public:
    static constexpr const char* kPerformanceSuffix = " Performance \u00B7 ";
    static constexpr const char* kEfficiencySuffix = " Efficiency";

    explicit SystemInfoSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~SystemInfoSection() override;

    // The architecture row's value: the Mac names from the catalogue, the instruction sets of
    // other machines as they are written ("x86-64", "ARM64").
    static std::string architectureLabel(SystemInfo::Architecture architecture);

    void refresh() override;

  private:
    VTLCardStyle* chipCard_ = nullptr;
    QLabel* chipTitle_ = nullptr;
    page::Row chipName_;
    page::Row architecture_;
    page::Row cores_;
    page::Row pCluster_;
    page::Row eCluster_;

    QLabel* memoryTitle_ = nullptr;
    page::Row memorySize_;
    page::Row memoryType_;
    page::Row memorySpeed_;

    VTLCardStyle* gpuCard_ = nullptr;
    QLabel* gpuTitle_ = nullptr;
    page::Row gpuModel_;
    page::Row gpuCores_;

    VTLCardStyle* batteryCard_ = nullptr;
    QLabel* batteryTitle_ = nullptr;
    page::Row designCapacity_;
    page::Row cycles_;
    page::Row temperature_;

    VTLCardStyle* fanCard_ = nullptr;
    QLabel* fanTitle_ = nullptr;
    page::Row fans_;

    QLabel* modelTitle_ = nullptr;
    page::Row family_;
    page::Row identifier_;
};

}  // namespace vtl

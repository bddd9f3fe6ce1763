#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Views/Popover/Parts/KeyedRows.h"
#include "Views/Popover/Parts/MetricPage.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vtl {

class DiskThroughputChart;
class ElidedLabel;
struct DiskIOSnapshot;

// The disk page: the read and write rates with their operations per second, the bytes each
// disk has moved, and the two-line throughput chart. Its cards draw their own quieter look
// instead of the shared card. It writes nothing.
class DiskSection : public MetricPage {
    Q_OBJECT
  public:
    explicit DiskSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~DiskSection() override;

    void refresh() override;

  private:
    struct RateColumn {
        QLabel* rate = nullptr;
        QLabel* label = nullptr;
        QLabel* iops = nullptr;
    };
    struct VolumeRow {
        QWidget* widget = nullptr;
        ElidedLabel* name = nullptr;
        QLabel* read = nullptr;
        QLabel* written = nullptr;
    };
    RateColumn makeRateColumn(const char* objectName, const QColor& tint, QBoxLayout* into);
    void updateVolumes(const std::vector<DiskIOSnapshot>& volumes);

    RateColumn read_;
    RateColumn write_;
    QWidget* volumesCard_ = nullptr;
    QLabel* volumesTitle_ = nullptr;
    QVBoxLayout* volumeRows_ = nullptr;
    KeyedRows<VolumeRow> volumes_;
    QWidget* chartCard_ = nullptr;
    QLabel* chartTitle_ = nullptr;
    DiskThroughputChart* chart_ = nullptr;
};

}  // namespace vtl

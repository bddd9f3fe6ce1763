#pragma once
#include <QColor>

#include <optional>
#include <string>

#include "Models/BatteryReading.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"

class QLabel;

namespace vtl {

class VTLCardStyle;
class VTLHeroNumber;

// The battery page: the charge with its state, the power source and the time to full or to
// empty, the health against the design capacity, and the electrical details. A machine
// without a battery shows only a note; before the first reading, a waiting card. It writes
// nothing.
class BatterySection : public MetricPage {
    Q_OBJECT
  public:
    explicit BatterySection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~BatterySection() override;

    // Green while charging or full; else accent without a charge, red below 10 %, orange
    // below 25 %, yellow below 50 %, green from there.
    static const QColor& chargeTint(std::optional<double> fraction, BatteryReading::ChargingState state);
    static std::string stateLabel(BatteryReading::ChargingState state);
    static std::string healthLabel(BatteryReading::HealthGrade grade);

    void refresh() override;

  private:
    class ChargeBar;
    void updateCharge(const BatteryReading& r);
    void updateStatus(const BatteryReading& r);
    void updateHealth(const BatteryReading& r);
    void updateDetail(const BatteryReading& r);

    VTLCardStyle* unavailableCard_ = nullptr;
    QLabel* unavailableText_ = nullptr;
    VTLCardStyle* placeholderCard_ = nullptr;
    QLabel* placeholderText_ = nullptr;

    VTLCardStyle* chargeCard_ = nullptr;
    QLabel* chargeTitle_ = nullptr;
    VTLHeroNumber* hero_ = nullptr;
    QLabel* stateSymbol_ = nullptr;
    QLabel* stateText_ = nullptr;
    QWidget* lowPowerLine_ = nullptr;
    QLabel* lowPowerText_ = nullptr;
    ChargeBar* chargeBar_ = nullptr;

    VTLCardStyle* statusCard_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    page::Row source_;
    page::Row time_;

    VTLCardStyle* healthCard_ = nullptr;
    QLabel* healthTitle_ = nullptr;
    page::Row grade_;
    page::Row maxCapacity_;
    page::Row cycles_;
    page::Row temperature_;

    VTLCardStyle* detailCard_ = nullptr;
    QLabel* detailTitle_ = nullptr;
    page::Row capacity_;
    page::Row voltage_;
    page::Row current_;
    page::Row power_;
};

}  // namespace vtl

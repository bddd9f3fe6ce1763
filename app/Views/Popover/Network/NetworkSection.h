#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Models/NetworkInterfaceSnapshot.h"
#include "Views/Popover/Parts/KeyedRows.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/Popover/Parts/PageParts.h"

class QLabel;
class QVBoxLayout;

namespace vtl {

class AddressLabel;
class FittedLabel;
class VTLCardStyle;
struct NetworkReading;

// The network page: the download and upload rates with the totals, the addresses of the
// primary interface (selectable, to be copied), and every interface with its kind and state.
// A waiting card before the first reading, a note when no interface exists. It writes nothing.
class NetworkSection : public MetricPage {
    Q_OBJECT
  public:
    explicit NetworkSection(MetricsCoordinator& coordinator, QWidget* parent = nullptr);
    ~NetworkSection() override;

    static std::string kindLabel(NetworkInterfaceSnapshot::Kind kind);
    static const char* kindSymbol(NetworkInterfaceSnapshot::Kind kind);

    void refresh() override;

  private:
    struct Column {
        QLabel* label = nullptr;
        FittedLabel* rate = nullptr;
        QLabel* total = nullptr;
    };
    struct AddressRow {
        QWidget* widget = nullptr;
        QLabel* label = nullptr;
        AddressLabel* value = nullptr;
    };
    struct InterfaceRow {
        QWidget* widget = nullptr;
        QLabel* symbol = nullptr;
        QLabel* name = nullptr;
        QLabel* kind = nullptr;
        QLabel* status = nullptr;
    };
    Column makeColumn(const char* objectName, const char* symbol, const QColor& tint, QBoxLayout* into);
    AddressRow makeAddressRow(const char* symbol, const char* objectName, QBoxLayout* into);
    void updateThroughput(const NetworkReading& r);
    void updatePrimary(const NetworkInterfaceSnapshot& primary);
    void updateInterfaces(const std::vector<NetworkInterfaceSnapshot>& interfaces);

    VTLCardStyle* placeholderCard_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    VTLCardStyle* unavailableCard_ = nullptr;
    QLabel* unavailableText_ = nullptr;
    VTLCardStyle* throughputCard_ = nullptr;
    QLabel* throughputTitle_ = nullptr;
    Column down_;
    Column up_;
    VTLCardStyle* primaryCard_ = nullptr;
    QLabel* primaryTitle_ = nullptr;
    AddressRow ipv4_;
    AddressRow ipv6_;
    AddressRow mac_;
    VTLCardStyle* interfacesCard_ = nullptr;
    QLabel* interfacesTitle_ = nullptr;
    QVBoxLayout* interfaceRows_ = nullptr;
    KeyedRows<InterfaceRow> interfaces_;
};

}  // namespace vtl

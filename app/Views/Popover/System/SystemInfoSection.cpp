/*
 * Shows what is known about the machine as up to six cards of label/value rows: chip, memory,
 * graphics, battery, cooling and model. The constructor creates every row and card once, then
 * calls `refresh`. `refresh` reads the coordinator's system info and latest temperature reading
 * and rewrites every header and label in the current language. Values that are absent hide their
 * row, and the graphics, battery and cooling cards are hidden entirely when the machine reports
 * none.
 */
#include "Views/Popover/System/SystemInfoSection.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"

namespace vtl {

using namespace page;
using Arch = SystemInfo::Architecture;

namespace {
using format::kDash;

// A card of a header and rows, 8 px apart.
VTLCardStyle* rowsCard(QLabel** header, const char* name, std::initializer_list<Row*> rows, bool emphasized = false) {
    QBoxLayout* l = nullptr;
    // `column` returns the content widget and passes out its layout through `l`, which the header
    // and rows are then added to.
    QWidget* content = column(8, &l);
    *header = makeSectionHeader();
    l->addWidget(*header);
    for (Row* r : rows) l->addWidget(r->widget);
    auto* card = new VTLCardStyle(content, emphasized);
    card->setObjectName(QString::fromLatin1(name));
    return card;
}

// Shows `row` with `value`, or hides it when there is none.
void setOptionalRow(Row& row, L10n::Key label, const std::optional<std::string>& value) {
    // A hidden row keeps its last text; only visibility changes.
    row.widget->setVisible(value.has_value());
    if (value) setRow(row, localized(label), *value);
}

}  // namespace

std::string SystemInfoSection::architectureLabel(Arch a) {
    switch (a) {
        case Arch::appleSilicon: return localized(L10n::Key::system_archAppleSilicon);
        case Arch::intel: return localized(L10n::Key::system_archIntel);
        case Arch::unknown: return localized(L10n::Key::system_archUnknown);
        case Arch::x86_64: return "x86-64";
        case Arch::arm64: return "ARM64";
    }
    // Reached only for a value outside the enumerators, which is shown as unknown.
    return localized(L10n::Key::system_archUnknown);
}

SystemInfoSection::SystemInfoSection(MetricsCoordinator& coordinator, QWidget* parent)
    : MetricPage(coordinator, parent) {
    // The rows exist before their card, so that `rowsCard` can add each row's widget to it.
    chipName_ = makeRow("cpu", "systemChipNameRow", true);
    architecture_ = makeRow("cpu", "systemArchitectureRow", true);
    cores_ = makeRow("p.circle", "systemCoresRow", true);
    pCluster_ = makeRow("waveform.path.ecg", "systemPClusterRow", true);
    eCluster_ = makeRow("waveform.path.ecg", "systemEClusterRow", true);
    chipCard_ =
        rowsCard(&chipTitle_, "systemChipCard", {&chipName_, &architecture_, &cores_, &pCluster_, &eCluster_}, true);
    cards().addWidget(chipCard_);

    memorySize_ = makeRow("memorychip", "systemMemorySizeRow", true);
    memoryType_ = makeRow("memorychip", "systemMemoryTypeRow", true);
    memorySpeed_ = makeRow("memorychip", "systemMemorySpeedRow", true);
    cards().addWidget(rowsCard(&memoryTitle_, "systemMemoryCard", {&memorySize_, &memoryType_, &memorySpeed_}));

    gpuModel_ = makeRow("display", "systemGPUModelRow", true);
    gpuCores_ = makeRow("display", "systemGPUCoresRow", true);
    gpuCard_ = rowsCard(&gpuTitle_, "systemGPUCard", {&gpuModel_, &gpuCores_});
    cards().addWidget(gpuCard_);

    designCapacity_ = makeRow("battery.100", "systemDesignCapacityRow", true);
    cycles_ = makeRow("arrow.triangle.2.circlepath", "systemCyclesRow", true);
    temperature_ = makeRow("thermometer.medium", "systemBatteryTemperatureRow", true);
    batteryCard_ = rowsCard(&batteryTitle_, "systemBatteryCard", {&designCapacity_, &cycles_, &temperature_});
    cards().addWidget(batteryCard_);

    fans_ = makeRow("fan", "systemFansRow", true);
    fanCard_ = rowsCard(&fanTitle_, "systemCoolingCard", {&fans_});
    cards().addWidget(fanCard_);

    family_ = makeRow("laptopcomputer", "systemFamilyRow", true);
    identifier_ = makeRow("number", "systemIdentifierRow", true);
    cards().addWidget(rowsCard(&modelTitle_, "systemModelCard", {&family_, &identifier_}));
    // These four values can be selected with the mouse.
    for (Row* r : {&chipName_, &gpuModel_, &family_, &identifier_})
        r->value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Filled once here, so the page is complete before it is first shown.
    refresh();
}

SystemInfoSection::~SystemInfoSection() = default;

void SystemInfoSection::refresh() {
    const SystemInfo& i = coordinator_.systemInfo().info.value();

    setSectionHeader(chipTitle_, localized(L10n::Key::system_chip));
    // An empty chip name shows the dash.
    setRow(chipName_, localized(L10n::Key::system_modelName), i.chipName.empty() ? kDash : i.chipName);
    setRow(architecture_, localized(L10n::Key::system_architecture), architectureLabel(i.architecture));
    std::optional<std::string> cores;
    // With 8 performance and 4 efficiency cores this gives "8 Performance · 4 Efficiency"; with no
    // efficiency cores and 6 in total it gives "6"; with 0 in total the row is hidden.
    if (i.totalCores >= 1)
        cores = i.eCoreCount >= 1
                    ? fmt::format("{}{}{}{}", i.pCoreCount, kPerformanceSuffix, i.eCoreCount, kEfficiencySuffix)
                    : std::to_string(i.totalCores);
    setOptionalRow(cores_, L10n::Key::system_cores, cores);
    // Without efficiency cores there is a single clock, so the row takes the system_max label
    // instead of the performance-cluster label.
    setOptionalRow(pCluster_, i.eCoreCount < 1 ? L10n::Key::system_max : L10n::Key::system_pCluster,
                   i.pClusterMaxMHz ? std::optional(format::clock(*i.pClusterMaxMHz)) : std::nullopt);
    setOptionalRow(eCluster_, L10n::Key::system_eCluster,
                   i.eClusterMaxMHz ? std::optional(format::clock(*i.eClusterMaxMHz)) : std::nullopt);

    setSectionHeader(memoryTitle_, localized(L10n::Key::system_memorySection));
    setRow(memorySize_, localized(L10n::Key::system_memorySize), format::installedSize(i.totalRAMBytes));
    setOptionalRow(memoryType_, L10n::Key::system_memoryType, i.ramType);
    // A reported speed of 0 counts as missing and hides the row.
    setOptionalRow(
        memorySpeed_, L10n::Key::system_memorySpeed,
        i.ramSpeedMTps && *i.ramSpeedMTps >= 1 ? std::optional(format::megatransfers(*i.ramSpeedMTps)) : std::nullopt);

    // The card's visibility is set first; while a card is hidden its rows are not updated.
    gpuCard_->setVisible(i.hasGPU);
    if (i.hasGPU) {
        setSectionHeader(gpuTitle_, localized(L10n::Key::system_gpu));
        // A name that could not be read is shown as missing: the machine's graphics may well
        // be a separate card, so nothing is guessed.
        setRow(gpuModel_, localized(L10n::Key::system_gpuModel), i.gpuName.value_or(kDash));
        setOptionalRow(gpuCores_, L10n::Key::system_gpuCores,
                       i.gpuCoreCount ? std::optional(std::to_string(*i.gpuCoreCount)) : std::nullopt);
    }

    batteryCard_->setVisible(i.hasBattery);
    if (i.hasBattery) {
        setSectionHeader(batteryTitle_, localized(L10n::Key::system_battery));
        setOptionalRow(designCapacity_, L10n::Key::system_batteryDesignCapacity,
                       i.batteryDesignCapacityMAh ? std::optional(format::milliampHours(*i.batteryDesignCapacityMAh))
                                                  : std::nullopt);
        setOptionalRow(cycles_, L10n::Key::system_batteryCycles,
                       i.batteryCycleCount ? std::optional(std::to_string(*i.batteryCycleCount)) : std::nullopt);
        // The temperature comes from the latest live reading rather than from the info captured at
        // start.
        const auto& t = coordinator_.temperature().latest.value();
        // A missing reading, no battery value, or a NaN or infinite value hides the row.
        const bool hasTemp = t && t->batteryC && std::isfinite(*t->batteryC);
        setOptionalRow(temperature_, L10n::Key::system_batteryTemperature,
                       hasTemp ? std::optional(format::temperature(t->batteryC)) : std::nullopt);
    }

    // With no fans, the cooling card is hidden.
    fanCard_->setVisible(i.fanCount >= 1);
    if (i.fanCount >= 1) {
        setSectionHeader(fanTitle_, localized(L10n::Key::system_cooling));
        setRow(fans_, localized(L10n::Key::system_fans), std::to_string(i.fanCount));
    }

    setSectionHeader(modelTitle_, localized(L10n::Key::system_modelSection));
    // What the machine does not say is said in the interface language.
    auto shown = [](const std::string& value) {
        // An empty value shows the dash; the SystemInfo::kUnknown marker shows the localized
        // unknown text; any other value is shown as reported.
        if (value.empty()) return std::string(kDash);
        return value == SystemInfo::kUnknown ? localized(L10n::Key::system_archUnknown) : value;
    };
    setRow(family_, localized(L10n::Key::system_modelFamily), shown(i.modelFamily));
    setRow(identifier_, localized(L10n::Key::system_modelIdentifier), shown(i.modelIdentifier));
}

}  // namespace vtl

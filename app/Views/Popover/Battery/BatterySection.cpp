/*
 * Builds the battery page as cards stacked in the MetricPage card column and keeps them in step
 * with the coordinator's battery reading. The constructor creates every card once, in stacking
 * order (no-battery note, waiting card, charge, status, health, detail), then calls refresh().
 * refresh() decides from two facts, whether a battery exists and whether a reading has arrived,
 * which cards show. With a reading, it passes that reading to one update method per card, and each
 * sets texts, symbols and row visibility. chargeTint gives the one colour shared by the hero
 * number, the state symbol and the nested ChargeBar.
 */
#include "Views/Popover/Battery/BatterySection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLHeroNumber.h"
#include "Views/VTLTheme.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;
using State = BatteryReading::ChargingState;
using Source = BatteryReading::PowerSource;
using Grade = BatteryReading::HealthGrade;

namespace {
using format::kDash;
}

// The charge as a capsule over a faint capsule; no minimum width.
class BatterySection::ChargeBar : public QWidget {
  public:
    // The 8 px height also fixes the capsule's corner radius at 4 px in paintEvent.
    ChargeBar() { setFixedHeight(8); }
    void set(double fraction, const QColor& tint) {
        // Repaints only on a change. A NaN never compares equal, so setting one always schedules a
        // repaint.
        if (fraction == fraction_ && tint == tint_) return;
        fraction_ = fraction;
        tint_ = tint;
        update();
    }
    double fraction() const { return fraction_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const qreal radius = r.height() / 2;
        QPainterPath track;
        track.addRoundedRect(r, radius, radius);
        p.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.06f));
        // A non-finite fraction draws as empty, and the rest is clamped to 0–1. For example, 0.42
        // on a 200 px track gives an 84 px fill, and 1.3 gives the full 200 px.
        const double f = std::isfinite(fraction_) ? std::clamp(fraction_, 0.0, 1.0) : 0.0;
        // At zero or below, only the faint track is drawn.
        if (f <= 0) return;
        QPainterPath fill;
        fill.addRoundedRect(QRectF(r.left(), r.top(), r.width() * f, r.height()), radius, radius);
        p.fillPath(fill, tint_);
    }

  private:
    double fraction_ = 0;
    QColor tint_;
};

// The state is checked before the fraction, so a battery at 5 % that is charging is green, not
// red. Each bound is exclusive: 0.1 is orange, 0.25 is yellow and 0.5 is green.
const QColor& BatterySection::chargeTint(std::optional<double> fraction, State state) {
    if (state == State::charging || state == State::full) return VTLTheme::green();
    if (!fraction || !std::isfinite(*fraction)) return VTLTheme::accent();
    if (*fraction < 0.1) return VTLTheme::red();
    if (*fraction < 0.25) return VTLTheme::orange();
    if (*fraction < 0.5) return VTLTheme::yellow();
    return VTLTheme::green();
}

// The unknown state reads as the dash. The return after the switch covers a value outside the
// listed cases.
std::string BatterySection::stateLabel(State state) {
    switch (state) {
        case State::charging: return localized(L10n::Key::battery_charging);
        case State::discharging: return localized(L10n::Key::battery_discharging);
        case State::full: return localized(L10n::Key::battery_full);
        case State::acIdle: return localized(L10n::Key::battery_acAttached);
        case State::unknown: return kDash;
    }
    return kDash;
}

// The unknown grade reads as the dash, as does any value outside the listed cases.
std::string BatterySection::healthLabel(Grade grade) {
    switch (grade) {
        case Grade::excellent: return localized(L10n::Key::battery_healthExcellent);
        case Grade::good: return localized(L10n::Key::battery_healthGood);
        case Grade::fair: return localized(L10n::Key::battery_healthFair);
        case Grade::poor: return localized(L10n::Key::battery_healthPoor);
        case Grade::unknown: return kDash;
    }
    return kDash;
}

namespace {

// Symbol names for the state line. Full and AC-idle share the plug symbol.
const char* stateSymbol(State s) {
    switch (s) {
        case State::charging: return "battery.100.bolt";
        case State::discharging: return "battery.75";
        case State::full:
        case State::acIdle: return "powerplug.fill";
        case State::unknown: return "questionmark.circle";
    }
    return "questionmark.circle";
}

// Wraps content in a card style, emphasized or plain, under the given object name.
VTLCardStyle* card(QWidget* content, bool emphasized, const char* name) {
    auto* c = new VTLCardStyle(content, emphasized);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// A card holding a header and rows, 8 px apart.
QWidget* rowsColumn(QLabel** header, const char* headerName, std::initializer_list<Row*> rows,
                    QBoxLayout** out = nullptr) {
    // column() hands back, through l, the layout of the widget it returns. Rows are added to that
    // layout in the order of the list.
    QBoxLayout* l = nullptr;
    QWidget* content = column(8, &l);
    *header = makeSectionHeader(headerName);
    l->addWidget(*header);
    for (Row* r : rows) l->addWidget(r->widget);
    // The layout goes out only when the caller asks for it.
    if (out) *out = l;
    return content;
}

}  // namespace

// The order of the cards().addWidget calls is the order in which the cards stack on the page.
BatterySection::BatterySection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // No battery at all.
    {
        // The note's text is left empty here and set by refresh() when there is no battery.
        QWidget* content = makeNote("powerplug.fill", &unavailableText_, "batteryUnavailableText");
        unavailableCard_ = card(content, false, "batteryUnavailableCard");
        cards().addWidget(unavailableCard_);
    }
    // Waiting for the first reading.
    {
        QWidget* content = makeWaiting(&placeholderText_, "batteryPlaceholderText");
        placeholderCard_ = card(content, false, "batteryPlaceholderCard");
        cards().addWidget(placeholderCard_);
    }
    // Charge card.
    {
        // Charge card: a header, then a row of the hero number beside two lines (state, low
        // power), then the charge bar.
        QBoxLayout* l = nullptr;
        QWidget* content = column(12, &l);
        chargeTitle_ = makeSectionHeader("batteryChargeTitle");
        l->addWidget(chargeTitle_);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        // The dash in accent stays until refresh() sets the charge and its tint.
        hero_ = new VTLHeroNumber(QString::fromUtf8(kDash), VTLTheme::accent());
        hero_->setObjectName(QStringLiteral("batteryHero"));
        row->addWidget(hero_, 0, Qt::AlignVCenter);
        QBoxLayout* lines = nullptr;
        QWidget* linesWidget = column(4, &lines);
        auto* stateLine = new QHBoxLayout;
        stateLine->setSpacing(6);
        stateSymbol_ = new QLabel;
        stateText_ =
            makeLabel(VTLTheme::font(Style::subheadline, QFont::Medium), VTLTheme::primaryText(), "batteryState");
        stateLine->addWidget(stateSymbol_);
        stateLine->addWidget(stateText_);
        stateLine->addStretch(1);
        lines->addLayout(stateLine);
        // The low-power line is a widget rather than a layout, so updateCharge can hide the leaf
        // and its text together.
        lowPowerLine_ = new QWidget;
        lowPowerLine_->setObjectName(QStringLiteral("batteryLowPower"));
        auto* lp = new QHBoxLayout(lowPowerLine_);
        lp->setContentsMargins(0, 0, 0, 0);
        lp->setSpacing(4);
        auto* leaf = new QLabel;
        setSymbol(leaf, "leaf", VTLTheme::green(), 12);
        lowPowerText_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::green(), "batteryLowPowerText");
        lp->addWidget(leaf);
        lp->addWidget(lowPowerText_);
        lp->addStretch(1);
        lines->addWidget(lowPowerLine_);
        // The lines column takes the spare width, and the hero keeps its size hint.
        row->addWidget(linesWidget, 1, Qt::AlignVCenter);
        l->addLayout(row);
        chargeBar_ = new ChargeBar;
        chargeBar_->setObjectName(QStringLiteral("batteryChargeBar"));
        l->addWidget(chargeBar_);
        chargeCard_ = card(content, true, "batteryChargeCard");
        cards().addWidget(chargeCard_);
    }
    // Status card.
    source_ = makeRow("questionmark.circle", "batterySourceRow");
    time_ = makeRow("clock", "batteryTimeRow");
    statusCard_ = card(rowsColumn(&statusTitle_, "batteryStatusTitle", {&source_, &time_}), false, "batteryStatusCard");
    cards().addWidget(statusCard_);
    // Health card.
    grade_ = makeRow("heart.text.square", "batteryGradeRow");
    maxCapacity_ = makeRow("battery.100", "batteryMaxCapacityRow");
    cycles_ = makeRow("arrow.triangle.2.circlepath", "batteryCyclesRow");
    temperature_ = makeRow("thermometer.medium", "batteryTemperatureRow");
    healthCard_ =
        card(rowsColumn(&healthTitle_, "batteryHealthTitle", {&grade_, &maxCapacity_, &cycles_, &temperature_}), false,
             "batteryHealthCard");
    cards().addWidget(healthCard_);
    // Detail card.
    capacity_ = makeRow("bolt.fill", "batteryCapacityRow");
    voltage_ = makeRow("waveform.path.ecg", "batteryVoltageRow");
    current_ = makeRow("bolt.horizontal", "batteryCurrentRow");
    power_ = makeRow("powermeter.fill", "batteryPowerRow");
    detailCard_ = card(rowsColumn(&detailTitle_, "batteryDetailTitle", {&capacity_, &voltage_, &current_, &power_}),
                       false, "batteryDetailCard");
    cards().addWidget(detailCard_);
    // Without this call, every card would show until the first refresh from outside.
    refresh();
}

BatterySection::~BatterySection() = default;

void BatterySection::refresh() {
    const auto& battery = coordinator_.battery();
    // latest is empty until the first reading arrives.
    const auto& latest = battery.latest.value();
    const bool available = battery.isAvailable();
    const bool reading = available && latest.has_value();

    // Three cases: without a battery only the note shows, and with a battery but no reading only
    // the waiting card shows. With a reading, the charge, status and health cards show, and the
    // detail card is left to updateDetail.
    unavailableCard_->setVisible(!available);
    placeholderCard_->setVisible(available && !latest);
    for (QWidget* c :
         {static_cast<QWidget*>(chargeCard_), static_cast<QWidget*>(statusCard_), static_cast<QWidget*>(healthCard_)})
        c->setVisible(reading);
    // Both early returns hide the detail card themselves, because only updateDetail sets its
    // visibility otherwise.
    if (!available) {
        detailCard_->setVisible(false);
        setText(unavailableText_, localized(L10n::Key::battery_unavailable));
        return;
    }
    if (!latest) {
        detailCard_->setVisible(false);
        // The waiting text uses the memory page's "collecting" key.
        setText(placeholderText_, localized(L10n::Key::memory_collecting));
        return;
    }
    updateCharge(*latest);
    updateStatus(*latest);
    updateHealth(*latest);
    updateDetail(*latest);
}

void BatterySection::updateCharge(const BatteryReading& r) {
    setSectionHeader(chargeTitle_, localized(L10n::Key::battery_charge));
    // Computed once, so the hero, the state symbol and the bar always share one colour.
    const QColor& tint = chargeTint(r.chargeFraction, r.chargingState);
    hero_->setText(QString::fromStdString(format::percent(r.chargeFraction)));
    hero_->setTint(tint);
    setSymbol(stateSymbol_, stateSymbol(r.chargingState), tint, 14);
    setText(stateText_, stateLabel(r.chargingState));
    // The low-power text is set only while its line is shown.
    lowPowerLine_->setVisible(r.lowPowerModeEnabled);
    if (r.lowPowerModeEnabled) setText(lowPowerText_, localized(L10n::Key::battery_lowPowerMode));
    // Without a charge fraction the bar hides and keeps its last fraction and tint.
    chargeBar_->setVisible(r.chargeFraction.has_value());
    if (r.chargeFraction) chargeBar_->set(*r.chargeFraction, tint);
}

void BatterySection::updateStatus(const BatteryReading& r) {
    setSectionHeader(statusTitle_, localized(L10n::Key::battery_powerSource));
    // Defaults for a source that is neither battery nor adapter: a question mark and the dash.
    const char* symbol = "questionmark.circle";
    std::string value = kDash;
    if (r.powerSource == Source::battery) {
        symbol = "battery.100";
        // Source texts reuse the state keys: running on battery reads as "discharging", and on the
        // adapter as "AC attached".
        value = localized(L10n::Key::battery_discharging);
    } else if (r.powerSource == Source::acAdapter) {
        symbol = "powerplug.fill";
        value = localized(L10n::Key::battery_acAttached);
    }
    setSymbol(source_.symbol, symbol, VTLTheme::accent(), 14);
    setRow(source_, localized(L10n::Key::battery_powerSource), value);

    // Shown in place of a time while the reading has no minutes estimate.
    const std::string calculating = localized(L10n::Key::battery_calculating);
    switch (r.chargingState) {
        case State::charging:
            setSymbol(time_.symbol, "clock", VTLTheme::accent(), 14);
            setRow(time_, localized(L10n::Key::battery_timeUntilFull),
                   r.minutesUntilFull ? format::minutes(*r.minutesUntilFull) : calculating);
            break;
        case State::discharging:
            setSymbol(time_.symbol, "clock", VTLTheme::accent(), 14);
            setRow(time_, localized(L10n::Key::battery_timeRemaining),
                   r.minutesRemaining ? format::minutes(*r.minutesRemaining) : calculating);
            break;
        case State::full:
        case State::acIdle:
            setSymbol(time_.symbol, "checkmark.circle", VTLTheme::accent(), 14);
            setRow(time_, localized(L10n::Key::battery_isCharged), localized(L10n::Key::battery_full));
            break;
        // An unknown state leaves the row's texts as they were, and the line after hides the row.
        case State::unknown: break;
    }
    time_.widget->setVisible(r.chargingState != State::unknown);
}

void BatterySection::updateHealth(const BatteryReading& r) {
    // The design capacity and the cycle count come from the system info, not from the battery
    // reading.
    const auto& info = coordinator_.systemInfo().info.value();
    setSectionHeader(healthTitle_, localized(L10n::Key::battery_health));
    // The grade row always shows; the grade is the dash when BatteryReading::grade yields unknown.
    setRow(grade_, localized(L10n::Key::battery_health),
           healthLabel(BatteryReading::grade(r.maxCapacityMAh, info.batteryDesignCapacityMAh)));

    // Needs both capacities and a design capacity of at least 1 mAh; otherwise the row hides.
    const bool showMax = r.maxCapacityMAh && info.batteryDesignCapacityMAh && *info.batteryDesignCapacityMAh >= 1;
    maxCapacity_.widget->setVisible(showMax);
    if (showMax)
        setRow(maxCapacity_, localized(L10n::Key::battery_maxCapacity),
               format::capacityOfDesign(*r.maxCapacityMAh, *info.batteryDesignCapacityMAh));
    cycles_.widget->setVisible(info.batteryCycleCount.has_value());
    if (info.batteryCycleCount)
        setRow(cycles_, localized(L10n::Key::system_batteryCycles), std::to_string(*info.batteryCycleCount));
    // A temperature that is absent or not finite hides the row.
    const bool showTemp = r.temperatureC && std::isfinite(*r.temperatureC);
    temperature_.widget->setVisible(showTemp);
    if (showTemp)
        setRow(temperature_, localized(L10n::Key::system_batteryTemperature), format::temperature(r.temperatureC));
}

void BatterySection::updateDetail(const BatteryReading& r) {
    // Each field tests only whether it is present, so a reading of 0 still counts and shows the
    // card.
    const bool show = r.currentCapacityMAh || r.voltageMV || r.amperageMA;
    detailCard_->setVisible(show);
    if (!show) return;
    // The detail card's header uses the current-capacity key.
    setSectionHeader(detailTitle_, localized(L10n::Key::battery_currentCapacity));
    capacity_.widget->setVisible(r.currentCapacityMAh.has_value());
    if (r.currentCapacityMAh)
        setRow(capacity_, localized(L10n::Key::battery_currentCapacity), format::milliampHours(*r.currentCapacityMAh));
    voltage_.widget->setVisible(r.voltageMV.has_value());
    if (r.voltageMV) setRow(voltage_, localized(L10n::Key::battery_voltage), format::volts(*r.voltageMV));
    current_.widget->setVisible(r.amperageMA.has_value());
    if (r.amperageMA) setRow(current_, localized(L10n::Key::battery_amperage), format::milliamps(*r.amperageMA));
    // The power row needs both voltage and current, since format::powerDraw takes both.
    const bool showPower = r.voltageMV && r.amperageMA;
    power_.widget->setVisible(showPower);
    if (showPower)
        setRow(power_, localized(L10n::Key::battery_powerDraw), format::powerDraw(*r.voltageMV, *r.amperageMA));
}

}  // namespace vtl

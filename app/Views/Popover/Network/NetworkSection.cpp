/*
 * Builds the network page as five cards in the page's card stack, and on each refresh picks which
 * of them show from the coordinator's latest network reading. With no reading only the waiting
 * card shows; with a reading but no interfaces, only the unavailable note; otherwise the
 * throughput and interface cards show, plus the primary card when the reading names a primary
 * interface. Interface rows are kept in `interfaces_` keyed by BSD name and then filled by index
 * in list order. `AddressLabel` shortens long addresses in the middle to fit its width.
 */
#include "Views/Popover/Network/NetworkSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Models/NetworkReading.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Parts/FittedLabel.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;
using Kind = NetworkInterfaceSnapshot::Kind;

namespace {
using format::kDash;
}

// An address a user may want to copy: selectable with mouse and keyboard while it fits. Too
// long for its room it is shortened in the middle; then the whole address is in its tooltip
// and the shortened text is not offered for selection, so a copy never takes the ellipsis.
class AddressLabel : public QLabel {
  public:
    AddressLabel() {
        setFont(VTLTheme::font(Style::subheadline));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, VTLTheme::secondaryText());
        setPalette(pal);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The ignored horizontal policy lets the layout give the label less than its text width;
        // `fit` then shortens the text to whatever width it gets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setCursor(Qt::IBeamCursor);
    }
    // Re-setting the same address returns early, so no relayout or refit happens; a new one calls
    // `updateGeometry` because `sizeHint` is derived from `full_`.
    void setAddress(const std::string& address) {
        const QString a = QString::fromStdString(address);
        if (a == full_) return;
        full_ = a;
        updateGeometry();
        fit();
    }
    const QString& address() const { return full_; }
    // Shortened exactly when the shown text differs from the full address, which is how `fit`
    // leaves it.
    bool isShortened() const { return text() != full_; }
    // Asks for the full address width plus 2 pixels, so the label is only shortened when the row
    // really lacks room; the height comes from `QLabel`.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
    }

  protected:
    // Shortening depends on the width, so every resize refits after the base class has handled the
    // event.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

  private:
    void fit() {
        // `elidedText` returns the address unchanged when it fits and otherwise keeps its start
        // and end around an ellipsis; `setText` runs only on a change.
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, width());
        if (text() != shown) setText(shown);
        const bool whole = shown == full_;
        setTextInteractionFlags(whole ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                      : Qt::NoTextInteraction);
        setToolTip(whole ? QString() : full_);
    }
    QString full_;
};

// Every kind maps to its localized name; the return after the switch covers a value outside the
// listed kinds and gives the "other" name.
std::string NetworkSection::kindLabel(Kind kind) {
    switch (kind) {
        case Kind::wifi: return localized(L10n::Key::network_typeWiFi);
        case Kind::ethernet: return localized(L10n::Key::network_typeEthernet);
        case Kind::loopback: return localized(L10n::Key::network_typeLoopback);
        case Kind::cellular: return localized(L10n::Key::network_typeCellular);
        case Kind::vpn: return localized(L10n::Key::network_typeVPN);
        case Kind::other: return localized(L10n::Key::network_typeOther);
    }
    return localized(L10n::Key::network_typeOther);
}

// Symbol names passed to `setSymbol`; an unlisted kind falls back to the same question-mark symbol
// as `other`.
const char* NetworkSection::kindSymbol(Kind kind) {
    switch (kind) {
        case Kind::wifi: return "wifi";
        case Kind::ethernet: return "cable.connector";
        case Kind::loopback: return "arrow.triangle.2.circlepath";
        case Kind::cellular: return "antenna.radiowaves.left.and.right";
        case Kind::vpn: return "lock.shield";
        case Kind::other: return "questionmark.circle";
    }
    return "questionmark.circle";
}

// Cards are appended in the order they are built, which is the order they stack on the page; which
// ones are visible is left to `refresh`.
NetworkSection::NetworkSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // Wraps a card's content in a card frame, names it for lookup and appends it to the page's
    // card stack.
    auto addCard = [this](QWidget* content, bool emphasized, const char* name) {
        auto* c = new VTLCardStyle(content, emphasized);
        c->setObjectName(QString::fromLatin1(name));
        cards().addWidget(c);
        return c;
    };
    // Waiting for the first reading.
    {
        QWidget* content = makeWaiting(&placeholderText_, "networkPlaceholderText");
        placeholderCard_ = addCard(content, false, "networkPlaceholderCard");
    }
    // No interface at all.
    {
        QWidget* content = makeNote("wifi.slash", &unavailableText_, "networkUnavailableText");
        unavailableCard_ = addCard(content, false, "networkUnavailableCard");
    }
    // Throughput card.
    {
        QBoxLayout* l = nullptr;
        // `column` returns the widget and hands back its layout through the out parameter, which
        // the following lines fill.
        QWidget* content = column(12, &l);
        throughputTitle_ = makeSectionHeader("networkThroughputTitle");
        l->addWidget(throughputTitle_);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        // Download takes the CPU metric colour and upload the GPU colour, for both the icon and
        // the rate figure.
        down_ = makeColumn("networkDown", "arrow.down.circle.fill", VTLTheme::Metric::cpu(), row);
        auto* divider = new QWidget;
        // A 1 by 60 pixel strip painted in the separator colour; it only fills because auto-fill
        // is on and the Window role is set.
        divider->setFixedSize(1, 60);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, VTLTheme::separator());
        divider->setPalette(pal);
        row->addWidget(divider, 0, Qt::AlignVCenter);
        up_ = makeColumn("networkUp", "arrow.up.circle.fill", VTLTheme::Metric::gpu(), row);
        l->addLayout(row);
        throughputCard_ = addCard(content, true, "networkThroughputCard");
    }
    // Primary interface card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        primaryTitle_ = makeSectionHeader("networkPrimaryTitle");
        l->addWidget(primaryTitle_);
        ipv4_ = makeAddressRow("network", "networkIPv4Row", l);
        ipv6_ = makeAddressRow("network", "networkIPv6Row", l);
        mac_ = makeAddressRow("rectangle.connected.to.line.below", "networkMACRow", l);
        primaryCard_ = addCard(content, false, "networkPrimaryCard");
    }
    // Interfaces card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        interfacesTitle_ = makeSectionHeader("networkInterfacesTitle");
        l->addWidget(interfacesTitle_);
        QBoxLayout* rows = nullptr;
        l->addWidget(column(8, &rows));
        // Interface rows go into this nested layout, which `interfaces_` fills in
        // `updateInterfaces`.
        interfaceRows_ = static_cast<QVBoxLayout*>(rows);
        interfacesCard_ = addCard(content, false, "networkInterfacesCard");
    }
    // Runs once at construction so the right card shows before the first update arrives.
    refresh();
}

NetworkSection::~NetworkSection() = default;

// One rate column: an icon and caption on a head row, the large rate figure and a small total
// line; the returned struct keeps pointers to the labels that `updateThroughput` rewrites.
NetworkSection::Column NetworkSection::makeColumn(const char* objectName, const char* symbol, const QColor& tint,
                                                  QBoxLayout* into) {
    Column c;
    QBoxLayout* l = nullptr;
    QWidget* w = column(4, &l);
    w->setObjectName(QString::fromLatin1(objectName));
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* icon = new QLabel;
    setSymbol(icon, symbol, tint, 14);
    c.label = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::secondaryText(), "label");
    head->addWidget(icon);
    head->addWidget(c.label);
    head->addStretch(1);
    l->addLayout(head);
    c.rate = new FittedLabel(VTLTheme::font(22, QFont::DemiBold));
    c.rate->setObjectName(QStringLiteral("rate"));
    setColor(c.rate, tint);
    c.total = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "total");
    l->addWidget(c.rate);
    l->addWidget(c.total);
    // The two columns share the row equally beside the divider, whatever their figures read.
    w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    into->addWidget(w, 1);
    return c;
}

// One address line: an 18 pixel icon column, so the symbols line up, a caption, and the address
// taking all remaining width with stretch 1.
NetworkSection::AddressRow NetworkSection::makeAddressRow(const char* symbol, const char* objectName,
                                                          QBoxLayout* into) {
    AddressRow r;
    r.widget = new QWidget;
    r.widget->setObjectName(QString::fromLatin1(objectName));
    auto* l = new QHBoxLayout(r.widget);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto* icon = new QLabel;
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    setSymbol(icon, symbol, VTLTheme::accent(), 14);
    r.label = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "rowLabel");
    r.value = new AddressLabel;
    r.value->setObjectName(QStringLiteral("rowValue"));
    l->addWidget(icon);
    l->addWidget(r.label);
    l->addWidget(r.value, 1);
    into->addWidget(r.widget);
    return r;
}

// The three states are exclusive: `waiting` when no reading exists, `none` when a reading has no
// interfaces, and `readings` otherwise.
void NetworkSection::refresh() {
    const auto& latest = coordinator_.network().latest.value();
    const bool waiting = !latest;
    const bool none = latest && latest->interfaces.empty();
    placeholderCard_->setVisible(waiting);
    unavailableCard_->setVisible(none);
    const bool readings = latest && !latest->interfaces.empty();
    throughputCard_->setVisible(readings);
    interfacesCard_->setVisible(readings);
    primaryCard_->setVisible(readings && latest->primary.has_value());
    // The early returns leave the hidden cards with their last contents; they are only rewritten
    // once a reading with interfaces comes back.
    if (waiting) {
        setText(placeholderText_, localized(L10n::Key::memory_collecting));
        return;
    }
    if (none) {
        setText(unavailableText_, localized(L10n::Key::network_unavailable));
        return;
    }
    // The primary card is only filled when the reading has a primary interface, matching its
    // visibility set above.
    updateThroughput(*latest);
    if (latest->primary) updatePrimary(*latest->primary);
    updateInterfaces(latest->interfaces);
}

void NetworkSection::updateThroughput(const NetworkReading& r) {
    setSectionHeader(throughputTitle_, localized(L10n::Key::network_title));
    setText(down_.label, localized(L10n::Key::network_downSpeed));
    // Rates are set as figures on `FittedLabel`, and totals are the localized caption plus
    // `format::byteCount` of the running total.
    down_.rate->setFigure(QString::fromStdString(format::networkRate(r.bytesInPerSecond)));
    setText(down_.total, localized(L10n::Key::network_totalDown) + " " + format::byteCount(r.totalBytesIn));
    setText(up_.label, localized(L10n::Key::network_upSpeed));
    up_.rate->setFigure(QString::fromStdString(format::networkRate(r.bytesOutPerSecond)));
    setText(up_.total, localized(L10n::Key::network_totalUp) + " " + format::byteCount(r.totalBytesOut));
}

void NetworkSection::updatePrimary(const NetworkInterfaceSnapshot& p) {
    // For BSD name "en0" of kind wifi the header reads the active label, " — en0 · " and the Wi-Fi
    // name.
    setSectionHeader(primaryTitle_,
                     localized(L10n::Key::network_active) + " \u2014 " + p.bsdName + " \u00B7 " + kindLabel(p.kind));
    // A missing address hides its row and returns before touching the labels, so a hidden row
    // keeps its old text.
    auto fill = [](AddressRow& row, const std::optional<std::string>& value, L10n::Key label) {
        row.widget->setVisible(value.has_value());
        if (!value) return;
        setText(row.label, localized(label));
        row.value->setAddress(*value);
    };
    fill(ipv4_, p.ipv4, L10n::Key::network_ipv4);
    fill(ipv6_, p.ipv6, L10n::Key::network_ipv6);
    fill(mac_, p.macAddress, L10n::Key::network_macAddress);
}

// The BSD names are handed to `interfaces_.show` as keys, together with a factory that builds one
// row; the loop below indexes rows by position, so it relies on there being a row for each name in
// list order.
void NetworkSection::updateInterfaces(const std::vector<NetworkInterfaceSnapshot>& list) {
    setSectionHeader(interfacesTitle_, localized(L10n::Key::network_interfaces));
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& i : list) names.push_back(i.bsdName);
    interfaces_.show(*interfaceRows_, std::move(names), [] {
        InterfaceRow r;
        r.widget = new QWidget;
        r.widget->setObjectName(QStringLiteral("networkInterfaceRow"));
        auto* l = new QHBoxLayout(r.widget);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        r.symbol = new QLabel;
        r.symbol->setFixedWidth(18);
        r.symbol->setAlignment(Qt::AlignCenter);
        QBoxLayout* text = nullptr;
        QWidget* textWidget = column(1, &text);
        r.name = makeLabel(VTLTheme::font(Style::subheadline, QFont::Medium), VTLTheme::primaryText(), "name");
        // Interface names can be selected with the mouse so they can be copied.
        r.name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        r.kind = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "kind");
        text->addWidget(r.name);
        text->addWidget(r.kind);
        r.status = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::secondaryText(), "status");
        l->addWidget(r.symbol);
        l->addWidget(textWidget);
        l->addStretch(1);
        l->addWidget(r.status);
        return r;
    });
    // Active interfaces get an accent symbol and a green status; inactive ones use the secondary
    // text colour for both.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& s = list[i];
        auto& r = interfaces_[i];
        setSymbol(r.symbol, kindSymbol(s.kind), s.isActive ? VTLTheme::accent() : VTLTheme::secondaryText(), 14);
        setText(r.name, s.bsdName);
        setText(r.kind, kindLabel(s.kind));
        setText(r.status, localized(s.isActive ? L10n::Key::network_active : L10n::Key::network_inactive));
        setColor(r.status, s.isActive ? VTLTheme::green() : VTLTheme::secondaryText());
    }
}

}  // namespace vtl

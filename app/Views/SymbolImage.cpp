#include "Views/SymbolImage.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <array>
#include <utility>

namespace vtl {
namespace {

// A symbol the icon font has no picture for, drawn in a 24 × 24 box (the font's own grid).
using Drawing = void (*)(QPainter& painter, const QColor& color);

void drawFanBlades(QPainter& painter, const QColor& color);
void drawFanWithAutomaticBadge(QPainter& painter, const QColor& color);
void drawMemoryModule(QPainter& painter, const QColor& color);

struct Entry {
    std::string_view name;
    char16_t glyph;  // a Material Icons code point; 0 for a drawn symbol
    Drawing drawing = nullptr;
};

// Sorted by name for binary search. Each mapping says which glyph it is and, where the two
// differ, why its picture shows what the name says. A ".fill" variant shares its outline's
// glyph where the font has no filled one.
constexpr auto kTable = std::to_array<Entry>({
    {"antenna.radiowaves.left.and.right", 0xe8bf},  // settings_input_antenna: a mast sending waves (cellular)
    {"arrow.clockwise", 0xe5d5},                    // refresh
    {"arrow.down.circle", 0xf181},                  // arrow_circle_down
    {"arrow.down.circle.fill", 0xf181},
    {"arrow.triangle.2.circlepath", 0xe627},  // sync: two arrows chasing round
    {"arrow.triangle.swap", 0xe8d4},          // swap_horiz
    {"arrow.up.bin.fill", 0xe169},            // unarchive: a bin with an arrow out of it
    {"arrow.up.circle.fill", 0xf182},         // arrow_circle_up
    {"arrow.uturn.backward", 0xe166},         // undo: an arrow turning back
    {"battery.100", 0xe1a4},                  // battery_full
    {"battery.100.bolt", 0xe1a3},             // battery_charging_full: a full battery with a bolt
    {"battery.75", 0xebd4},                   // battery_5_bar: five of seven bars
    {"bolt.fill", 0xea0b},                    // bolt
    {"bolt.horizontal", 0xec1c},              // electric_bolt: the font has one bolt for current, slanted
    {"brain", 0xea4a},                        // psychology: a head with a mind at work; the font has no brain
    {"cable.connector", 0xefe6},              // cable: a lead with its plugs
    {"chart.pie.fill", 0xe6c4},               // pie_chart
    {"checkmark.circle", 0xe92d},             // check_circle_outline
    {"checkmark.seal.fill", 0xef76},          // verified: a tick in a seal
    {"chevron.down", 0xe5cf},                 // expand_more
    {"chevron.up", 0xe5ce},                   // expand_less
    {"circle", 0xe836},                       // radio_button_unchecked: an empty ring
    {"clock", 0xe8b5},                        // schedule: a clock face
    {"cpu", 0xe322},                          // memory: in this font a processor chip with pins
    {"cpu.fill", 0xe30d},                     // developer_board: a board carrying chips; no filled chip exists
    {"cube.transparent", 0xe9fe},             // view_in_ar: a see-through cube
    {"cube.transparent.fill", 0xe9fe},
    {"display", 0xe30c},                                // desktop_windows: a monitor
    {"display.trianglebadge.exclamationmark", 0xe99d},  // desktop_access_disabled: the display is unavailable
    {"e.circle", 0xe01e},                               // explicit: a letter E
    {"e.circle.fill", 0xe01e},
    {"ellipsis.circle", 0xe5d3},                            // more_horiz: three dots
    {"exclamationmark.circle", 0xe001},                     // error_outline
    {"exclamationmark.triangle.fill", 0xe002},              // warning
    {"externaldrive", 0xe1e0},                              // usb: an external drive hangs off USB here
    {"fan", 0, drawFanBlades},                              // drawn: the font's only fan is crossed out
    {"fan.badge.automatic", 0, drawFanWithAutomaticBadge},  // drawn fan with the font's hdr_auto "A"
    {"fan.slash", 0xec17},                                  // mode_fan_off: a fan, crossed out
    {"flame", 0xef55},                                      // local_fire_department: a flame
    {"gauge.medium", 0xe9e4},                               // speed: a gauge with its needle
    {"gearshape", 0xe8b8},                                  // settings: a gear
    {"globe", 0xe80b},                                      // public: a globe
    {"heart.text.square", 0xe1d5},                          // health_and_safety: health, as of a battery
    {"hourglass", 0xe88b},                                  // hourglass_empty
    {"info.circle", 0xe88f},                                // info_outline
    {"internaldrive", 0xe1db},                              // storage: stacked drive bays
    {"internaldrive.fill", 0xe1db},
    {"laptopcomputer", 0xe31e},                  // laptop: a laptop
    {"leaf", 0xea35},                            // eco: a leaf
    {"line.3.horizontal", 0xe5d2},               // menu: three lines
    {"list.bullet.rectangle", 0xe0ee},           // list_alt: a list in a frame
    {"list.bullet.rectangle.portrait", 0xef6e},  // receipt_long: a list on an upright sheet
    {"lock.shield", 0xe62f},                     // vpn_lock: the font's lock for a VPN, where it is used
    {"magnifyingglass", 0xe8b6},                 // search
    {"memorychip", 0, drawMemoryModule},         // drawn: the font's "memory" is a processor, sd_card a card
    {"memorychip.fill", 0, drawMemoryModule},
    {"network", 0xeb2f},      // lan: linked boxes
    {"number", 0xe9ef},       // tag: a number sign
    {"opticaldisc", 0xe019},  // album: a disc
    {"p.circle", 0xe54f},     // local_parking: a letter P
    {"p.circle.fill", 0xe54f},
    {"paintbrush", 0xe3ae},                         // brush: a paint brush
    {"pin", 0xf10d},                                // push_pin
    {"powermeter.fill", 0xec1b},                    // electric_meter
    {"powerplug.fill", 0xe63c},                     // power: a plug
    {"questionmark.circle", 0xe8fd},                // help_outline
    {"rectangle.connected.to.line.below", 0xe8be},  // settings_ethernet: a wired port, for a hardware address
    {"rectangle.stack", 0xe53b},                    // layers: stacked sheets
    {"slider.horizontal.3", 0xe429},                // tune: three sliders
    {"square.and.arrow.up", 0xe6b8},                // ios_share: a box with an arrow out
    {"square.grid.2x2", 0xe9b0},                    // grid_view
    {"square.grid.3x3.fill", 0xe3ec},               // grid_on
    {"thermometer.medium", 0xf076},                 // thermostat: a thermometer
    {"thermometer.variable", 0xe1ff},               // device_thermostat: a thermometer
    {"wand.and.stars", 0xe663},                     // auto_fix_high: a wand with sparks
    {"waveform.path.ecg", 0xeaa2},                  // monitor_heart: an ECG trace
    {"wifi", 0xe63e},
    {"wifi.slash", 0xe648},          // wifi_off
    {"wind", 0xefd8},                // air: gusts of wind
    {"xmark", 0xe5cd},               // close: a cross
    {"xmark.octagon.fill", 0xe99a},  // dangerous: a cross in an octagon
});

constexpr bool sorted() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (!(kTable[i - 1].name < kTable[i].name)) return false;
    return true;
}
static_assert(sorted(), "symbol table must be sorted by name, without duplicates");

const Entry* find(std::string_view name) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    return it == kTable.end() || it->name != name ? nullptr : &*it;
}

// A three-blade fan around its hub, each blade swept the way it turns; the hub is open.
const QPainterPath& fanPath() {
    static const QPainterPath path = [] {
        QPainterPath blade;
        blade.moveTo(12.4, 10.4);
        blade.cubicTo(8.0, 9.6, 6.9, 6.4, 7.9, 3.6);
        blade.cubicTo(8.8, 1.0, 13.8, 0.7, 15.2, 3.0);
        blade.cubicTo(16.2, 4.9, 14.2, 7.4, 13.6, 10.2);
        blade.closeSubpath();
        QPainterPath fan;
        for (int i = 0; i < 3; ++i) {
            QTransform t;
            t.translate(12, 12).rotate(120.0 * i).translate(-12, -12);
            fan = fan.united(t.map(blade));
        }
        QPainterPath hub;
        hub.addEllipse(QPointF(12, 12), 2.6, 2.6);
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 1.0, 1.0);
        // Within the font's 2-unit margin, like its glyphs.
        QTransform fit;
        fit.translate(12, 12).scale(0.9, 0.9).translate(-12, -12);
        return fit.map(fan.united(hub).subtracted(hole));
    }();
    return path;
}

void drawFanBlades(QPainter& painter, const QColor& color) { painter.fillPath(fanPath(), color); }

void drawFanWithAutomaticBadge(QPainter& painter, const QColor& color) {
    // The fan, with room cut for a badge in the lower right that carries the font's "A".
    const QRectF badge(13, 13, 11, 11);
    QPainterPath room;
    room.addEllipse(badge.adjusted(-1.2, -1.2, 1.2, 1.2));
    painter.fillPath(fanPath().subtracted(room), color);
    if (!SymbolImage::fontAvailable()) return;
    painter.setFont(SymbolImage::font(badge.height()));
    painter.setPen(color);
    painter.drawText(badge, Qt::AlignCenter, QString(QChar(char16_t(0xf01a))));  // hdr_auto
}

// A memory module: a board with its chips cut out and a row of contacts split by the key notch.
void drawMemoryModule(QPainter& painter, const QColor& color) {
    static const QPainterPath path = [] {
        QPainterPath board;
        board.addRoundedRect(QRectF(2, 6.5, 20, 9.5), 1.2, 1.2);
        QPainterPath chips;
        for (double x : {4.0, 8.6, 13.2, 17.4}) chips.addRect(QRectF(x, 8.5, 2.6, 4.5));
        QPainterPath contacts;
        for (double x = 3.0; x < 21.0; x += 2.0) {
            if (x > 10.0 && x < 12.6) continue;
            contacts.addRect(QRectF(x, 16.8, 1.2, 2.8));
        }
        return board.subtracted(chips).united(contacts);
    }();
    painter.fillPath(path, color);
}

}  // namespace

std::optional<char16_t> SymbolImage::glyph(std::string_view name) {
    const Entry* e = find(name);
    if (!e || !e->glyph) return std::nullopt;
    return e->glyph;
}

bool SymbolImage::isKnown(std::string_view name) { return find(name) != nullptr; }

std::size_t SymbolImage::tableSize() { return kTable.size(); }
std::string_view SymbolImage::nameAt(std::size_t index) {
    return index < kTable.size() ? kTable[index].name : std::string_view();
}

const QString& SymbolImage::family() {
    // Loaded once from its fixed place; never from a path built out of a symbol name.
    static const QString fam = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontPath));
        if (id < 0) return QString();
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return fam;
}

bool SymbolImage::fontAvailable() { return !family().isEmpty(); }

QFont SymbolImage::font(qreal pixelSize) {
    QFont f(family());
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

bool SymbolImage::draw(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    const Entry* e = find(name);
    if (!e || rect.isEmpty()) return false;
    if (e->drawing) {
        // The 24-unit box scaled to the rectangle's shorter side, centred, as a glyph would be.
        const qreal side = std::min(rect.width(), rect.height());
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(rect.center() - QPointF(side / 2, side / 2));
        painter.scale(side / 24, side / 24);
        e->drawing(painter, color);
        painter.restore();
        return true;
    }
    const auto g = glyph(name);
    if (!g || !fontAvailable()) return false;
    painter.save();
    painter.setFont(font(std::min(rect.width(), rect.height())));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(*g)));
    painter.restore();
    return true;
}

QPixmap SymbolImage::pixmap(std::string_view name, int pixelSize, const QColor& color, qreal dpr) {
    QPixmap pm(QSize(pixelSize, pixelSize) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p, QRectF(0, 0, pixelSize, pixelSize), name, color);
    return pm;
}

QIcon SymbolImage::icon(std::string_view name, int pixelSize, const QColor& color) {
    if (!isKnown(name)) return QIcon();
    return QIcon(pixmap(name, pixelSize, color, 2.0));
}

}  // namespace vtl

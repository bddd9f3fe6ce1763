#include "Views/SymbolImage.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <array>
#include <utility>

namespace vtl {
namespace {

struct Entry {
    std::string_view name;
    char16_t glyph;
};

// Sorted by name for binary search. Glyphs are Material Icons code points.
constexpr auto kTable = std::to_array<Entry>({
    {"antenna.radiowaves.left.and.right", 0xe8bf},  // settings_input_antenna
    {"arrow.clockwise", 0xe5d5},                    // refresh
    {"arrow.down.circle", 0xf181},                  // arrow_circle_down
    {"arrow.down.circle.fill", 0xf181},
    {"arrow.triangle.2.circlepath", 0xe627},  // sync
    {"arrow.triangle.swap", 0xe8d4},          // swap_horiz
    {"arrow.up.bin.fill", 0xe169},            // unarchive
    {"arrow.up.circle.fill", 0xf182},         // arrow_circle_up
    {"arrow.uturn.backward", 0xe166},         // undo
    {"battery.100", 0xe1a4},                  // battery_full
    {"battery.100.bolt", 0xe1a3},             // battery_charging_full
    {"battery.75", 0xebd4},                   // battery_5_bar
    {"bolt.fill", 0xea0b},                    // bolt
    {"bolt.horizontal", 0xec1c},              // electric_bolt
    {"brain", 0xea4a},                        // psychology
    {"cable.connector", 0xefe6},              // cable
    {"chart.pie.fill", 0xe6c4},               // pie_chart
    {"checkmark.circle", 0xe92d},             // check_circle_outline
    {"checkmark.seal.fill", 0xef76},          // verified
    {"chevron.down", 0xe5cf},                 // expand_more
    {"chevron.up", 0xe5ce},                   // expand_less
    {"clock", 0xe8b5},                        // schedule
    {"cpu", 0xe322},                          // memory (a chip)
    {"cpu.fill", 0xe30d},                     // developer_board
    {"cube.transparent", 0xe9fe},             // view_in_ar
    {"cube.transparent.fill", 0xe9fe},
    {"display", 0xe30c},                                // desktop_windows
    {"display.trianglebadge.exclamationmark", 0xe99d},  // desktop_access_disabled
    {"e.circle", 0xe01e},                               // explicit
    {"e.circle.fill", 0xe01e},
    {"ellipsis.circle", 0xe5d3},                // more_horiz
    {"exclamationmark.circle", 0xe001},         // error_outline
    {"exclamationmark.triangle.fill", 0xe002},  // warning
    {"externaldrive", 0xe1e0},                  // usb
    {"fan", 0xe332},                            // toys (a pinwheel)
    {"fan.badge.automatic", 0xf01a},            // hdr_auto
    {"fan.slash", 0xec17},                      // mode_fan_off
    {"flame", 0xef55},                          // local_fire_department
    {"gauge.medium", 0xe9e4},                   // speed
    {"gearshape", 0xe8b8},                      // settings
    {"globe", 0xe80b},                          // public
    {"heart.text.square", 0xe1d5},              // health_and_safety
    {"hourglass", 0xe88b},                      // hourglass_empty
    {"info.circle", 0xe88f},                    // info_outline
    {"internaldrive", 0xe1db},                  // storage
    {"internaldrive.fill", 0xe1db},
    {"leaf", 0xea35},                            // eco
    {"line.3.horizontal", 0xe5d2},               // menu
    {"list.bullet.rectangle", 0xe0ee},           // list_alt
    {"list.bullet.rectangle.portrait", 0xef6e},  // receipt_long
    {"lock.shield", 0xe62f},                     // vpn_lock
    {"magnifyingglass", 0xe8b6},                 // search
    {"memorychip", 0xe623},                      // sd_card
    {"memorychip.fill", 0xe623},
    {"network", 0xeb2f},      // lan
    {"opticaldisc", 0xe019},  // album
    {"p.circle", 0xe54f},     // local_parking
    {"p.circle.fill", 0xe54f},
    {"pin", 0xf10d},                                // push_pin
    {"powermeter.fill", 0xec1b},                    // electric_meter
    {"powerplug.fill", 0xe63c},                     // power
    {"questionmark.circle", 0xe8fd},                // help_outline
    {"rectangle.connected.to.line.below", 0xe8be},  // settings_ethernet
    {"rectangle.stack", 0xe53b},                    // layers
    {"slider.horizontal.3", 0xe429},                // tune
    {"square.and.arrow.up", 0xe6b8},                // ios_share
    {"square.grid.2x2", 0xe9b0},                    // grid_view
    {"square.grid.3x3.fill", 0xe3ec},               // grid_on
    {"thermometer.medium", 0xf076},                 // thermostat
    {"thermometer.variable", 0xe1ff},               // device_thermostat
    {"wand.and.stars", 0xe663},                     // auto_fix_high
    {"waveform.path.ecg", 0xeaa2},                  // monitor_heart
    {"wifi", 0xe63e},
    {"wifi.slash", 0xe648},          // wifi_off
    {"wind", 0xefd8},                // air
    {"xmark", 0xe5cd},               // close
    {"xmark.octagon.fill", 0xe99a},  // dangerous
});

constexpr bool sorted() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (!(kTable[i - 1].name < kTable[i].name)) return false;
    return true;
}
static_assert(sorted(), "symbol table must be sorted by name, without duplicates");

}  // namespace

std::optional<char16_t> SymbolImage::glyph(std::string_view name) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    if (it == kTable.end() || it->name != name) return std::nullopt;
    return it->glyph;
}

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
    const auto g = glyph(name);
    if (!g || !fontAvailable() || rect.isEmpty()) return false;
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
    if (!glyph(name)) return QIcon();
    return QIcon(pixmap(name, pixelSize, color, 2.0));
}

}  // namespace vtl

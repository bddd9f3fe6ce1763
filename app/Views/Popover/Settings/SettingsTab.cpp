/*
 * Builds the settings page as a column of cards, one per group, each added by a build* method in
 * the constructor, top to bottom in call order. Controls register two kinds of callbacks: syncs_
 * set them from the current DisplayPreferences without firing their own change signals, and
 * retranslations_ set their localized texts. User input goes through write(), which edits a copy
 * of the preferences and sets it back on the coordinator whole. refresh() runs every sync,
 * retranslating first when the effective language has changed since the last retranslation.
 * Dialogs for colours, export and errors open without blocking, parented as dialogParent()
 * decides, and delete themselves on close.
 */
#include "Views/Popover/Settings/SettingsTab.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "BuildInfo.h"
#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/System/UpdaterController.h"
#include "Views/AboutDialog.h"
#include "Views/AccessibleFigure.h"
#include "Views/Popover/Parts/ChartTints.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/Popover/Settings/SettingsControls.h"
#include "Views/Popover/Settings/TileList.h"
#include "Views/SaveFileDialog.h"
#include "Views/SymbolImage.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"
#include "platform/FileSystem.h"
#include "platform/qt/PopoverWindow.h"

namespace vtl {
namespace {

using Style = VTLTheme::TextStyle;
using Key = L10n::Key;
using P = DisplayPreferences;
using Caption = SettingsTab::Caption;
// The units of the sliders' values, as the figures write them.
constexpr std::string_view pct = format::unit::percent, rpm = format::unit::rpm, mins = format::unit::minutes;

// The localized text of `key`, as a QString for Qt widgets.
QString text(Key key) { return QString::fromStdString(page::localized(key)); }

// Word wrap and an expanding width let a long caption wrap onto more lines instead of pushing its
// control out of the card.
QLabel* wrapping(QLabel* label) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// No margins, so rows line up with the card's other content.
QHBoxLayout* hbox(int spacing = 8) {
    auto* l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// A group of the page: to a screen reader a group named by its header, so that the controls of
// two groups that share their labels (the tiles' "CPU" switch and the alerts' one) are heard
// apart.
class SectionGroup final : public QWidget, public AccessibleFigure {
  public:
    // The group's accessible name comes from its header, set in group() at once or at each
    // retranslation.
    QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
};

// A tile the strip can show: its id as stored in menuBarOrder, its caption, and the preference
// that switches it on.
struct TileSwitch {
    const char* id;
    Key label;
    bool P::*field;
};
// Six tiles. Only ids found here are listed, reorderable and switchable on the page.
constexpr TileSwitch kTileSwitches[] = {
    {"cpu", Key::settings_cpu, &P::showCPU},
    {"gpu", Key::settings_gpu, &P::showGPU},
    {"thermal", Key::settings_cpuTemp, &P::showThermal},
    {"memory", Key::settings_memory, &P::showMemory},
    {"disk", Key::settings_disk, &P::showDiskIO},
    {"fan", Key::settings_fan, &P::showFan},
};

// The tiles the list shows: those the strip can show (a tile without a switch never is).
std::vector<std::string> listedTiles(const std::vector<std::string>& order) {
    // Keeps `order`'s sequence and drops the rest. For example, {"cpu", an id not in the table,
    // "gpu"} gives {"cpu", "gpu"}.
    std::vector<std::string> out;
    for (const auto& id : order)
        for (const TileSwitch& t : kTileSwitches)
            if (id == t.id) out.push_back(id);
    return out;
}

// `order` with its listed tiles in the order `listed` gives; the others keep their places.
std::vector<std::string> withListedOrder(std::vector<std::string> order, const std::vector<std::string>& listed) {
    // Each slot holding a listed id takes the next id of `listed`. Order {"cpu", X, "gpu"} with
    // listed {"gpu", "cpu"} becomes {"gpu", X, "cpu"}. Once `listed` runs out, the remaining slots
    // keep their ids.
    auto next = listed.begin();
    for (auto& id : order)
        for (const TileSwitch& t : kTileSwitches)
            if (id == t.id && next != listed.end()) {
                id = *next++;
                break;
            }
    return order;
}

// One choice of a picker: its shown title and the symbol name that is both drawn and stored.
struct IconOption {
    const char* title;
    const char* symbol;
};
// An icon drop-down row. A non-null fixedLabel is shown as written and never translated; otherwise
// `label` is localized. `name` becomes the combo box's object name.
struct IconPicker {
    const char* fixedLabel;
    Key label;
    std::string P::*field;
    IconOption options[3];
    const char* name;
};
// One row per tile, each with three symbols to choose from.
const IconPicker kIconPickers[] = {
    {"CPU",
     Key::settings_cpu,
     &P::iconCPU,
     {{"Chip", "cpu"}, {"Grid", "square.grid.3x3.fill"}, {"Pulse", "waveform.path.ecg"}},
     "iconCPU"},
    {"GPU",
     Key::settings_gpu,
     &P::iconGPU,
     {{"Chip", "cpu.fill"}, {"Cube", "cube.transparent.fill"}, {"Display", "display"}},
     "iconGPU"},
    {nullptr,
     Key::settings_cpuTemp,
     &P::iconThermal,
     {{"Thermometer", "thermometer.medium"}, {"Flame", "flame"}, {"Gauge", "gauge.medium"}},
     "iconThermal"},
    {nullptr,
     Key::settings_memory,
     &P::iconMemory,
     {{"Chip", "memorychip.fill"}, {"Chart", "chart.pie.fill"}, {"Drive", "internaldrive.fill"}},
     "iconMemory"},
    {nullptr,
     Key::settings_disk,
     &P::iconDisk,
     {{"Internal", "internaldrive"}, {"External", "externaldrive"}, {"Optical", "opticaldisc"}},
     "iconDisk"},
    {nullptr,
     Key::settings_fan,
     &P::iconFan,
     {{"Fan", "fan"}, {"Auto", "fan.badge.automatic"}, {"Wind", "wind"}},
     "iconFan"},
};

// Indexed like the segments in buildRefreshGroup: 0.5 s, 1 s and 2 s.
constexpr double kIntervals[] = {0.5, 1.0, 2.0};

}  // namespace

// ---- Values shown ----

std::string SettingsTab::appVersion() {
    // A build without a version string shows the dash.
    const std::string_view v = VTL_BUILD_VERSION;
    return v.empty() ? format::kDash : std::string(v);
}

std::string SettingsTab::appBuild() {
    const std::string_view b = VTL_BUILD_COMMIT;
    return b.empty() ? format::kDash : std::string(b);
}

std::string SettingsTab::encodeHex(const QColor& color) {
    QColor c = color.isValid() ? color.toRgb() : QColor();
    // The system gray of the dark look.
    if (!c.isValid()) c = QColor(142, 142, 147);
    // Each channel is clamped to 0–1 and rounded to 0–255. Red 1.0, green 0.5 and blue 0 give 255,
    // round(127.5) = 128 and 0, so "#FF8000".
    auto channel = [](float f) { return static_cast<int>(std::round(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    return fmt::format("#{:02X}{:02X}{:02X}", channel(c.redF()), channel(c.greenF()), channel(c.blueF()));
}

// Writes a value with its unit, e.g. the alert sliders' percentages and rpm.
std::string SettingsTab::integerText(double shown, std::string_view unit) { return format::quantity(shown, unit); }

// ---- Page ----

SettingsTab::SettingsTab(MetricsCoordinator& coordinator, UpdaterController* updater, QWidget* parent)
    : MetricPage(coordinator, parent), updater_(updater) {
    setObjectName(QStringLiteral("settingsTab"));
    // Each build step appends to cards(), so this order is the page's order from top to bottom.
    // buildAlertsGroup relies on its own group being the last card when it runs.
    buildStorageProblem();
    buildCompactGroup();
    buildTilesGroup();
    buildLiveGroup();
    buildIconsGroup();
    buildPresetsGroup();
    buildRefreshGroup();
    buildGraphsGroup();
    buildColorsGroup();
    buildAlertsGroup();
    buildMemoryGroup();
    buildHogGroup();
    buildWidgetGroup();
    buildLanguageGroup();
    buildStartupGroup();
    buildDataGroup();
    buildAboutGroup();
    // Retranslate before the first refresh: it records the drawn language, so refresh() does not
    // translate again, and syncs that read captions find them filled.
    retranslate();
    refresh();
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::write(const std::function<void(DisplayPreferences&)>& edit) {
    // Edits a full copy and sets it once, so each change reaches the coordinator as one new value.
    // `edit` runs at once, so the callers' by-reference lambdas are fine.
    DisplayPreferences next = coordinator_.preferences.value();
    edit(next);
    coordinator_.preferences.set(std::move(next));
}

void SettingsTab::refresh() {
    // Texts are redrawn only when the language has changed, e.g. after the language picker, and
    // not on every preference change.
    const auto language = Localization::shared().effective().value();
    if (drawnLanguage_ != language) retranslate();
    const DisplayPreferences& p = coordinator_.preferences.value();
    for (auto& sync : syncs_) sync(p);
}

void SettingsTab::retranslate() {
    drawnLanguage_ = Localization::shared().effective().value();
    for (auto& r : retranslations_) r();
}

QLabel* SettingsTab::caption(Caption c, QLabel* label) {
    // Fixed text wins over a key and is set once, never retranslated. A caption with neither
    // leaves the label empty.
    if (c.fixed) {
        label->setText(QString::fromUtf8(c.fixed));
    } else if (c.key) {
        const Key key = *c.key;
        // Runs again at every retranslate() for the page's lifetime.
        retranslations_.push_back([label, key] { page::setText(label, page::localized(key)); });
    }
    return label;
}

// Builds one group: a header, a card holding a column for the rows, and an optional footer below
// the card; returns that column. A header without fixed text must carry a key.
QVBoxLayout* SettingsTab::group(Caption header, std::optional<Key> footer, const char* name, QLabel** footerOut) {
    auto* block = new SectionGroup;
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    block->setObjectName(QString::fromLatin1(name));
    auto* title = page::makeLabel(VTLTheme::headerFont(), VTLTheme::secondaryText(), "sectionHeader");
    wrapping(title);
    if (header.fixed) {
        // Fixed headers are drawn in capitals, but a screen reader is given the words as written.
        title->setText(QString::fromUtf8(header.fixed).toUpper());
        block->setAccessibleName(QString::fromUtf8(header.fixed));
    } else {
        const Key key = *header.key;
        retranslations_.push_back([title, block, key] {
            page::setSectionHeader(title, page::localized(key));
            block->setAccessibleName(text(key));
        });
    }
    col->addWidget(title);
    QBoxLayout* content = nullptr;
    QWidget* inner = page::column(8, &content);
    col->addWidget(new VTLCardStyle(inner, false));
    if (footer) {
        auto* f = wrapping(page::makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "groupFooter"));
        caption({footer, nullptr}, f);
        col->addWidget(f);
        if (footerOut) *footerOut = f;
    }
    // Appended to the page's column, below every group built before.
    cards().addWidget(block);
    return static_cast<QVBoxLayout*>(content);
}

ToggleSwitch* SettingsTab::switchRow(QBoxLayout* into, Caption label, bool P::*field, const char* name) {
    auto* row = hbox();
    auto* title = wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "switchLabel"));
    caption(label, title);
    auto* toggle = new ToggleSwitch;
    toggle->setObjectName(QString::fromLatin1(name));
    title->setBuddy(toggle);  // names it to a screen reader
    row->addWidget(title, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    into->addLayout(row);
    // Without a field, the switch is bound to nothing here; the caller connects it (launch at
    // login, automatic updates).
    if (field) {
        // setOn() emits nothing, so mirroring the stored value does not write it back.
        syncs_.push_back([toggle, field](const P& p) { toggle->setOn(p.*field); });
        connect(toggle, &ToggleSwitch::toggled, this, [this, field](bool on) { write([&](P& p) { p.*field = on; }); });
    }
    return toggle;
}

// A secondary paragraph under the rows; its localized text may carry emphasis.
QLabel* SettingsTab::note(QBoxLayout* into, Key key, Style style) {
    auto* n = wrapping(page::makeLabel(VTLTheme::font(style), VTLTheme::secondaryText(), "note"));
    retranslations_.push_back([n, key] { page::setEmphasisedText(n, page::localized(key)); });
    into->addWidget(n);
    return n;
}

// Adds a slider row whose positions minStep…maxStep each stand for spec.step in the shown unit;
// spec.shown and spec.store convert between the preference field and that unit.
QWidget* SettingsTab::sliderRow(QBoxLayout* into, Slider spec) {
    auto* holder = new QWidget;
    holder->setObjectName(QString::fromLatin1(spec.name));
    auto* row = hbox();
    holder->setLayout(row);
    row->setContentsMargins(spec.indent, 0, 0, 0);
    // Reads the preferences when a screen reader asks, so it speaks the stored value of that
    // moment.
    auto shownText = [label = spec.text, this](double shown) {
        return QString::fromStdString(label(coordinator_.preferences.value(), shown));
    };
    auto* slider = new StepSlider(spec.step, shownText);
    slider->setObjectName(QStringLiteral("slider"));
    slider->setRange(spec.minStep, spec.maxStep);
    // A page step is `page` in the shown unit, at least one position. Alert sliders: 10 / 1 = 10;
    // hog duration: 5 / 0.5 = 10; fan: 500 / 100 = 5.
    slider->setPageStep(std::max(1, static_cast<int>(std::lround(spec.page / spec.step))));
    // With showTitle, a visible label names the slider; without, only its accessible name does,
    // from fixed text or a key.
    if (spec.showTitle) {
        auto* title = page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "sliderLabel");
        caption(spec.title, title);
        title->setBuddy(slider);
        row->addWidget(title);
    } else if (spec.title.fixed) {
        slider->setAccessibleName(QString::fromUtf8(spec.title.fixed));
    } else if (spec.title.key) {
        retranslations_.push_back([slider, key = *spec.title.key] { slider->setAccessibleName(text(key)); });
    }
    auto* value = page::makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "sliderValue");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the slider's length steady while the value text changes.
    value->setFixedWidth(spec.valueWidth);
    row->addWidget(slider, 1);
    row->addWidget(value);
    into->addWidget(holder);
    const double step = spec.step;
    auto shown = spec.shown;
    auto label = spec.text;
    syncs_.push_back([slider, value, shown, label, step](const P& p) {
        // While the knob is held the row shows where it is; the field follows at release.
        if (slider->isSliderDown()) return;
        const double s = shown(p);
        if (std::isfinite(s)) {
            const QSignalBlocker quiet(slider);
            // Rounded to the nearest position and clamped so the cast to int cannot overflow. A
            // hog threshold of 0.05 is shown as 5 and sits at 5 / 5 = position 1. A non-finite
            // value leaves the knob where it is, but the text is still set.
            slider->setValue(static_cast<int>(std::clamp(std::round(s / step), -1e9, 1e9)));
        }
        page::setText(value, label(p, s));
    });
    auto store = spec.store;
    // Stores the position times the step in the shown unit; the slider's store turns that back
    // into the field's unit.
    auto commit = [this, slider, store, step] { write([&](P& p) { store(p, slider->value() * step); }); };
    // While dragging, only the value text follows the knob; nothing is written until release.
    connect(slider, &QSlider::sliderMoved, this, [value, label, step, this](int at) {
        page::setText(value, label(coordinator_.preferences.value(), at * step));
    });
    connect(slider, &QSlider::sliderReleased, this, commit);
    // Keys and clicks on the groove change the value without holding the knob, so they commit at
    // once. A drag commits once, at release. The sync sets the value with signals blocked, so it
    // never commits.
    connect(slider, &QSlider::valueChanged, this, [slider, commit](int) {
        if (!slider->isSliderDown()) commit();
    });
    return holder;
}

QWidget* SettingsTab::dialogParent() {
    // A dialog opened from the popover is a window of its own, on top and managed (the popover
    // steps aside while it is up, and comes back with the keyboard on the control that opened
    // it); in the dashboard it belongs to the window.
    QWidget* top = window();
    return qobject_cast<PopoverWindow*>(top) ? nullptr : top;
}

void SettingsTab::showError(const QString& title, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, dialogParent());
    // open() shows the box window-modal and returns at once; the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- Settings that cannot be saved ----

void SettingsTab::buildStorageProblem() {
    // Above everything else: every change made on this page is lost at quit while it shows.
    QBoxLayout* col = nullptr;
    // A bare card with no header, shown only while there is a problem.
    QWidget* block = page::column(4, &col);
    block->setObjectName(QStringLiteral("storageProblemGroup"));
    auto* headline = wrapping(
        page::makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::orange(), "storageProblem"));
    caption({Key::settings_cannotSave, nullptr}, headline);
    // The reason is the system's own wording, with the file's path; shown as it stands.
    auto* reason =
        wrapping(page::makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "storageProblemReason"));
    // Plain text, so characters in the path or the message are never read as markup.
    reason->setTextFormat(Qt::PlainText);
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(headline);
    col->addWidget(reason);
    auto* card = new VTLCardStyle(block, false);
    cards().addWidget(card);
    // Checked again at every refresh; hidden as soon as the coordinator no longer reports a
    // problem.
    syncs_.push_back([this, card, reason](const P&) {
        const auto problem = coordinator_.settingsStorageProblem();
        card->setVisible(problem.has_value());
        if (problem) page::setText(reason, *problem);
    });
}

// ---- Groups: compact menu bar, tiles ----

void SettingsTab::buildCompactGroup() {
    QVBoxLayout* s = group({Key::settings_compactModeHeader}, std::nullopt, "compactGroup");
    switchRow(s, {Key::settings_compactMode}, &P::menuBarCompact, "compactSwitch");
    // Explains the switch above in smaller print.
    note(s, Key::settings_compactModeFooter, Style::caption2);
}

// Forwards the tile list's drag state.
const std::optional<std::string>& SettingsTab::draggingItem() const { return tiles_->draggingItem(); }

void SettingsTab::move(const std::string& id, bool up) {
    // One place among the listed tiles.
    auto order = listedTiles(coordinator_.preferences.value().menuBarOrder);
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return;
    const auto i = it - order.begin();
    const auto t = up ? i - 1 : i + 1;
    // Up on the first tile or down on the last does nothing; an unknown id has already returned.
    if (t < 0 || t >= static_cast<std::ptrdiff_t>(order.size())) return;
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(t)]);
    // Merged through withListedOrder so tiles not on the list keep their slots in the stored
    // order.
    write([&](P& p) { p.menuBarOrder = withListedOrder(p.menuBarOrder, order); });
}

void SettingsTab::updateTileArrows() {
    // The order as the list shows it, which the arrows follow, also after a drag.
    const auto& order = tiles_->shownOrder();
    for (const auto& r : tiles_->rows()) {
        std::string tile;
        for (const TileSwitch& t : kTileSwitches)
            if (r.id == t.id) tile = page::localized(t.label);
        for (bool up : {true, false}) {
            auto* arrow = r.widget->findChild<QToolButton*>(QString::fromLatin1(up ? "moveUp" : "moveDown"));
            if (!arrow) continue;
            // Named with the tile it moves: the arrows of every row look alike.
            if (const QString name = QString::fromStdString(
                    page::actingOn(tile, page::localized(up ? Key::settings_moveUp : Key::settings_moveDown)));
                arrow->accessibleName() != name)
                arrow->setAccessibleName(name);
            // The first row's up arrow and the last row's down arrow are disabled; with no rows
            // shown, every arrow is.
            const bool enabled = !order.empty() && (up ? order.front() != r.id : order.back() != r.id);
            // The icon is redrawn only on a change of state; the first pass always draws, because
            // the icon is still null.
            if (arrow->isEnabled() == enabled && !arrow->icon().isNull()) continue;
            QColor c = VTLTheme::secondaryText();
            // A disabled chevron is drawn at 30 % of the text colour's alpha.
            if (!enabled) c.setAlphaF(c.alphaF() * 0.3f);
            arrow->setIcon(QIcon(SymbolImage::pixmap(up ? "chevron.up" : "chevron.down", 14, c, devicePixelRatioF())));
            arrow->setEnabled(enabled);
        }
    }
}

void SettingsTab::buildTilesGroup() {
    QVBoxLayout* s = group({Key::settings_menuBarTiles}, Key::settings_menuBarTilesFooterDragDrop, "tilesGroup");
    // Fills one tile row: drag handle, switch and caption, a stretch, then the up and down arrows.
    auto build = [this](const std::string& id, QWidget& row) {
        auto* l = hbox();
        row.setLayout(l);
        auto* handle = new QLabel;
        handle->setObjectName(QStringLiteral("dragHandle"));
        page::setSymbol(handle, "line.3.horizontal", VTLTheme::tertiaryText(), 12);
        handle->setCursor(Qt::OpenHandCursor);
        l->addWidget(handle);
        for (const TileSwitch& t : kTileSwitches) {
            if (id != t.id) continue;
            auto* title = page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "tileLabel");
            page::setText(title, page::localized(t.label));
            auto* toggle = new ToggleSwitch;
            toggle->setObjectName(QStringLiteral("tileSwitch"));
            title->setBuddy(toggle);
            const bool P::*field = t.field;
            const bool isGPU = id == "gpu";
            // Set once here from the stored value; later syncs keep it current.
            toggle->setOn(coordinator_.preferences.value().*field);
            // GPU switch usable only while a GPU is reported available; the sync updates this too.
            if (isGPU) toggle->setEnabled(coordinator_.gpu().isAvailable.value());
            connect(toggle, &ToggleSwitch::toggled, this,
                    [this, f = t.field](bool on) { write([&](P& p) { p.*f = on; }); });
            l->addWidget(toggle);
            l->addWidget(title);
        }
        l->addStretch(1);
        // Their state follows the shown order (updateTileArrows), also after a drag.
        for (bool up : {true, false}) {
            auto* arrow = new QToolButton;
            arrow->setObjectName(QString::fromLatin1(up ? "moveUp" : "moveDown"));
            arrow->setAutoRaise(true);
            connect(arrow, &QToolButton::clicked, this, [this, id, up] { move(id, up); });
            l->addWidget(arrow);
        }
    };
    // Called with the new listed order once a drag ends; stores it and moves the arrows' states
    // along.
    tiles_ = new TileList(build, [this](std::vector<std::string> listed) {
        write([&](P& p) { p.menuBarOrder = withListedOrder(p.menuBarOrder, listed); });
        updateTileArrows();
    });
    tiles_->setObjectName(QStringLiteral("tileList"));
    s->addWidget(tiles_);
    syncs_.push_back([this](const P& p) {
        // At every refresh the list takes the stored order, and each switch takes its field.
        tiles_->setOrder(listedTiles(p.menuBarOrder));
        updateTileArrows();
        const bool gpu = coordinator_.gpu().isAvailable.value();
        for (const auto& r : tiles_->rows()) {
            auto* toggle = r.widget->findChild<ToggleSwitch*>(QStringLiteral("tileSwitch"));
            if (!toggle) continue;
            for (const TileSwitch& t : kTileSwitches)
                if (r.id == t.id) toggle->setOn(p.*(t.field));
            // Only the GPU switch depends on the GPU being available.
            if (r.id == "gpu") toggle->setEnabled(gpu);
        }
    });
    // Tile captions are set at build and again in each new language.
    retranslations_.push_back([this] {
        for (const auto& r : tiles_->rows())
            if (auto* title = r.widget->findChild<QLabel*>(QStringLiteral("tileLabel")))
                for (const TileSwitch& t : kTileSwitches)
                    if (r.id == t.id) page::setText(title, page::localized(t.label));
    });
}

// ---- Groups: live values, icons, presets, refresh, graphs ----

void SettingsTab::buildLiveGroup() {
    QVBoxLayout* s = group({Key::settings_menuBarLive}, Key::settings_menuBarLiveFooter, "liveGroup");
    const std::pair<Key, bool P::*> rows[] = {
        {Key::settings_cpuLive, &P::menuBarLiveCPU},       {Key::settings_gpuLive, &P::menuBarLiveGPU},
        {Key::settings_memoryLive, &P::menuBarLiveMemory}, {Key::settings_cpuTempLive, &P::menuBarLiveTemp},
        {Key::settings_diskLive, &P::menuBarLiveDisk},     {Key::settings_powerLive, &P::menuBarLivePower},
        {Key::settings_fanLive, &P::menuBarLiveFan},
    };
    // The key's name doubles as the switch's object name.
    for (const auto& [key, field] : rows) switchRow(s, {key}, field, L10n::keyName(key).data());
}

void SettingsTab::buildIconsGroup() {
    // The "Icons" header is fixed text and never translated.
    QVBoxLayout* s = group({std::nullopt, "Icons"}, Key::settings_iconsFooter, "iconsGroup");
    for (const IconPicker& picker : kIconPickers) {
        auto* row = hbox();
        auto* title =
            wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "pickerLabel"));
        // The CPU and GPU rows carry fixed captions; the others are localized.
        caption(picker.fixedLabel ? Caption{std::nullopt, picker.fixedLabel} : Caption{picker.label}, title);
        auto* combo = new QComboBox;
        combo->setObjectName(QString::fromLatin1(picker.name));
        title->setBuddy(combo);  // a screen reader reads the drop-down as labelled by it
        // As wide as its longest choice: the title beside it wraps instead.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        for (const IconOption& o : picker.options)
            combo->addItem(SymbolImage::icon(o.symbol, 14, VTLTheme::primaryText()), QString::fromUtf8(o.title),
                           QString::fromLatin1(o.symbol));
        row->addWidget(title, 1);
        row->addWidget(combo);
        s->addLayout(row);
        auto field = picker.field;
        syncs_.push_back([combo, field](const P& p) {
            // A stored symbol that is none of the three gives −1, so the combo box shows no
            // choice.
            const int at = combo->findData(QString::fromStdString(p.*field));
            if (combo->currentIndex() != at) {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(at);
            }
        });
        // activated() fires only on the user's choice, never on setCurrentIndex(), so the sync
        // cannot loop back here.
        connect(combo, &QComboBox::activated, this, [this, combo, field](int index) {
            const std::string symbol = combo->itemData(index).toString().toStdString();
            write([&](P& p) { p.*field = symbol; });
        });
    }
}

void SettingsTab::buildPresetsGroup() {
    QVBoxLayout* s = group({std::nullopt, "Presets"}, Key::settings_presetsFooter, "presetsGroup");
    auto* row = hbox();
    // Preset titles are fixed text.
    const std::pair<const char*, P::Preset> presets[] = {
        {"Minimal", P::Preset::minimal}, {"Balanced", P::Preset::balanced}, {"Power User", P::Preset::powerUser}};
    for (const auto& [title, preset] : presets) {
        auto* button = new QPushButton(QString::fromUtf8(title));
        // Object name from the preset's raw value, e.g. "preset_" followed by it.
        button->setObjectName(QStringLiteral("preset_") + QString::fromLatin1(rawValue(preset).data()));
        connect(button, &QPushButton::clicked, this, [this, preset = preset] {
            // The preset rewrites several preferences at once, so the whole new value is set
            // directly, not through write().
            coordinator_.preferences.set(coordinator_.preferences.value().applyingPreset(preset));
        });
        row->addWidget(button, 1);
    }
    s->addLayout(row);
}

void SettingsTab::buildRefreshGroup() {
    QVBoxLayout* s = group({Key::settings_updates}, std::nullopt, "refreshGroup");
    auto* title = wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "pickerLabel"));
    caption({Key::settings_updateInterval}, title);
    auto* picker = new SegmentedControl;
    picker->setObjectName(QStringLiteral("intervalPicker"));
    title->setBuddy(picker);
    // The interval labels are fixed and never translated.
    picker->setLabels({QStringLiteral("0,5 s"), QStringLiteral("1 s"), QStringLiteral("2 s")});
    s->addWidget(title);
    s->addWidget(picker);
    syncs_.push_back([picker](const P& p) {
        int at = -1;
        // Compared exactly against kIntervals: 1.0 selects segment 1, while a stored value such as
        // 3.0 selects none.
        for (int i = 0; i < 3; ++i)
            if (p.refreshIntervalSeconds == kIntervals[i]) at = i;
        picker->setSelected(at);
    });
    connect(picker, &SegmentedControl::activated, this, [this](int i) {
        write([&](P& p) { p.refreshIntervalSeconds = kIntervals[i]; });
        // Refreshed at once, because the picker moves its highlight only when a sync calls
        // setSelected().
        refresh();
    });
}

void SettingsTab::buildGraphsGroup() {
    QVBoxLayout* s = group({Key::settings_graphs}, std::nullopt, "graphsGroup");
    const std::pair<Key, bool P::*> rows[] = {
        {Key::settings_graphCPU, &P::graphsCPU},       {Key::settings_graphPCore, &P::graphsPCore},
        {Key::settings_graphECore, &P::graphsECore},   {Key::settings_graphGPU, &P::graphsGPU},
        {Key::settings_graphMemory, &P::graphsMemory}, {Key::settings_graphDisk, &P::graphsDisk},
        {Key::settings_graphPower, &P::graphsPower},
    };
    for (const auto& [key, field] : rows) switchRow(s, {key}, field, L10n::keyName(key).data());
    auto* title = wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "pickerLabel"));
    caption({Key::settings_chartStyle}, title);
    auto* style = new SegmentedControl;
    style->setObjectName(QStringLiteral("chartStylePicker"));
    title->setBuddy(style);
    s->addWidget(title);
    s->addWidget(style);
    retranslations_.push_back([style] {
        style->setLabels({text(Key::settings_chartLine), text(Key::settings_chartArea), text(Key::settings_chartBar)});
    });
    // The chart style's enum value is the segment's index, so the labels must follow the enum's
    // order.
    syncs_.push_back([style](const P& p) { style->setSelected(static_cast<int>(p.chartStyle)); });
    connect(style, &SegmentedControl::activated, this, [this](int i) {
        // Maps the segment back to its enum case by the same index.
        write([&](P& p) { p.chartStyle = EnumCases<P::ChartStyle>::values[static_cast<std::size_t>(i)]; });
    });
    auto* range = new HistoryRangePicker(HistoryRangePicker::bindingTo(coordinator_.preferences));
    range->setObjectName(QStringLiteral("historyRangePicker"));
    s->addWidget(range);
    // The range picker reads and writes the preferences through its own binding; here it is only
    // repainted.
    syncs_.push_back([range](const P&) { range->update(); });
}

// ---- Groups: colours, alerts ----

void SettingsTab::buildColorsGroup() {
    QVBoxLayout* s = group({Key::settings_colors}, Key::settings_colorsFooter, "colorsGroup");
    // One colour row: its caption, the field holding a custom hex colour or empty, and the colour
    // shown while empty.
    struct Spec {
        Caption label;
        std::string P::*field;
        QColor fallback;
    };
    const Spec rows[] = {
        {{std::nullopt, "CPU"}, &P::colorCPU, VTLTheme::Metric::cpu()},
        {{Key::settings_graphPCore}, &P::colorPCore, VTLTheme::Metric::pCore()},
        {{Key::settings_graphECore}, &P::colorECore, VTLTheme::Metric::eCore()},
        {{std::nullopt, "GPU"}, &P::colorGPU, VTLTheme::Metric::gpu()},
        {{Key::settings_memory}, &P::colorMemory, VTLTheme::Metric::memory()},
        {{Key::settings_disk}, &P::colorDisk, VTLTheme::cyan()},
        {{Key::settings_power}, &P::colorPower, VTLTheme::yellow()},
    };
    for (const Spec& spec : rows) {
        // The row's place in colorRows_, used for the object names and by openColorDialog().
        const int index = static_cast<int>(colorRows_.size());
        auto* row = hbox();
        auto* title =
            wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "colorLabel"));
        caption(spec.label, title);
        ColorRow r{spec.field, new ColorSwatch, new QToolButton, spec.fallback};
        r.swatch->setObjectName(QStringLiteral("colorSwatch%1").arg(index));
        r.reset->setObjectName(QStringLiteral("colorReset%1").arg(index));
        r.reset->setAutoRaise(true);
        r.reset->setIcon(SymbolImage::icon("arrow.uturn.backward", 14, VTLTheme::secondaryText()));
        // The tooltip text is fixed.
        r.reset->setToolTip(QString::fromUtf8(kResetTooltip));
        // Named with the colour it resets, after the caption has its text in the language.
        retranslations_.push_back([reset = r.reset, title] {
            reset->setAccessibleName(
                QString::fromStdString(page::actingOn(title->text().toStdString(), kResetTooltip)));
        });
        title->setBuddy(r.swatch);
        row->addWidget(title, 1);
        row->addWidget(r.swatch);
        row->addWidget(r.reset);
        // The row keeps its height whether or not the reset button shows.
        auto keep = r.reset->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        r.reset->setSizePolicy(keep);
        s->addLayout(row);
        connect(r.swatch, &ColorSwatch::clicked, this, [this, index] { openColorDialog(index); });
        // Clearing the field returns the row to its fallback colour.
        connect(r.reset, &QToolButton::clicked, this, [this, f = spec.field] { write([&](P& p) { (p.*f).clear(); }); });
        // Captures the row by value; its widget pointers stay valid for the page's lifetime. The
        // reset button shows only while a custom colour is stored.
        syncs_.push_back([r](const P& p) {
            r.swatch->setColor(ChartTints::color(p.*(r.field), r.fallback));
            r.reset->setVisible(!(p.*(r.field)).empty());
        });
        colorRows_.push_back(r);
    }
}

QColorDialog* SettingsTab::openColorDialog(int row) {
    // Returns nullptr for a row that does not exist.
    if (row < 0 || row >= static_cast<int>(colorRows_.size())) return nullptr;
    const ColorRow r = colorRows_[static_cast<std::size_t>(row)];
    const QColor current = ChartTints::color(coordinator_.preferences.value().*(r.field), r.fallback);
    auto* dialog = new QColorDialog(current, dialogParent());
    // Qt's own dialog, with no alpha channel, because a stored colour is written as #RRGGBB.
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The coordinator outlives the page, which a closing window may take with it.
    MetricsCoordinator* coordinator = &coordinator_;
    // Connected in the dialog's context, so the connection ends with the dialog. colorSelected()
    // fires only when a colour is accepted.
    connect(dialog, &QColorDialog::colorSelected, dialog, [coordinator, field = r.field](const QColor& c) {
        DisplayPreferences next = coordinator->preferences.value();
        next.*field = encodeHex(c);
        coordinator->preferences.set(std::move(next));
    });
    dialog->open();
    return dialog;
}

void SettingsTab::buildAlertsGroup() {
    QVBoxLayout* s = group({Key::settings_alerts}, std::nullopt, "alertsGroup");
    // An alert row: a switch, then a slider. `scale` turns the field into the shown unit: 100 for
    // fractions shown as percent, 1 for °C.
    struct Threshold {
        Caption label;
        bool P::*enabled;
        double P::*value;
        std::string_view unit;
        double scale;
        int min;
        int max;
        const char* name;
    };
    auto thresholdRow = [&](const Threshold& t) {
        switchRow(s, t.label, t.enabled, t.name);
        // Slider spec in order: caption, no visible title, positions min–max, 1 unit per position,
        // page 10, value 60 px wide, indent 4. A CPU threshold of 0.8 shows as 80; releasing at 85
        // stores 0.85.
        QWidget* slider = sliderRow(s, {t.label, false, t.min, t.max, 1.0, 10.0, 60, 4, "thresholdSlider",
                                        [v = t.value, k = t.scale](const P& p) { return p.*v * k; },
                                        [v = t.value, k = t.scale](P& p, double shown) { p.*v = shown / k; },
                                        [u = t.unit](const P&, double shown) { return integerText(shown, u); }});
        // The slider is hidden while its alert's switch is off.
        syncs_.push_back([slider, e = t.enabled](const P& p) { slider->setVisible(p.*e); });
    };
    thresholdRow({{std::nullopt, "CPU"}, &P::alertCPUEnabled, &P::alertCPUThreshold, pct, 100, 50, 100, "alertCPU"});
    thresholdRow({{std::nullopt, "GPU"}, &P::alertGPUEnabled, &P::alertGPUThreshold, pct, 100, 50, 100, "alertGPU"});
    thresholdRow(
        {{Key::settings_memory}, &P::alertMemoryEnabled, &P::alertMemoryThreshold, pct, 100, 50, 100, "alertMemory"});
    switchRow(s, {Key::settings_alertPressure}, &P::alertPressureEnabled, "alertPressure");
    thresholdRow({{Key::system_batteryTemperature},
                  &P::alertTempEnabled,
                  &P::alertTempCelsius,
                  format::unit::celsius,
                  1,
                  60,
                  100,
                  "alertTemp"});
    thresholdRow({{Key::settings_disk}, &P::alertDiskEnabled, &P::alertDiskThreshold, pct, 100, 50, 100, "alertDisk"});
    switchRow(s, {Key::settings_fan}, &P::alertFanEnabled, "alertFan");
    // Positions 20–70 at 100 rpm each cover 2000–7000 rpm, with a page of 5 positions. The stored
    // rpm is truncated to a whole number.
    QWidget* fan = sliderRow(s, {Caption{Key::settings_fan}, false, 20, 70, 100.0, 500.0, 80, 4, "fanSlider",
                                 [](const P& p) { return static_cast<double>(p.alertFanRPM); },
                                 [](P& p, double shown) { p.alertFanRPM = static_cast<int>(std::trunc(shown)); },
                                 [](const P&, double shown) { return integerText(shown, rpm); }});
    syncs_.push_back([fan](const P& p) { fan->setVisible(p.alertFanEnabled); });

    alertsFooter_ =
        wrapping(page::makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "alertsFooter"));
    // The last card is this group's block, and its layout is the column from group(), so the
    // footer lands below the alerts card.
    static_cast<QBoxLayout*>(cards().itemAt(cards().count() - 1)->widget()->layout())->addWidget(alertsFooter_);
    // Wording and colour follow whether notifications are permitted: the denied text is shown in
    // orange.
    auto footer = [this] {
        const bool granted = coordinator_.alerts().permissionGranted.value();
        page::setText(alertsFooter_,
                      page::localized(granted ? Key::settings_alertsFooter : Key::settings_alertsDenied));
        page::setColor(alertsFooter_, granted ? VTLTheme::secondaryText() : VTLTheme::orange());
    };
    retranslations_.push_back(footer);
    // Also runs at every refresh, since the permission can change while the language does not.
    syncs_.push_back([footer](const P&) { footer(); });
}

// ---- Groups: memory, hog detector, widget ----

void SettingsTab::buildMemoryGroup() {
    QVBoxLayout* s = group({Key::settings_memorySection}, std::nullopt, "memoryGroup");
    switchRow(s, {Key::settings_autoRelief}, &P::autoRelieveOnPressure, "autoReliefSwitch");
    note(s, Key::settings_autoReliefBody, Style::caption);
}

void SettingsTab::buildHogGroup() {
    QVBoxLayout* s = group({Key::settings_hogHeader}, std::nullopt, "hogGroup");
    switchRow(s, {Key::settings_hogEnabled}, &P::hogDetectorEnabled, "hogSwitch");
    // Positions 1–20 at 5 % each cover 5–100 %, with a page of 2 positions; the field holds a
    // fraction, so 0.25 shows as 25 at position 5.
    QWidget* threshold = sliderRow(s, {Caption{Key::settings_hogCPUThreshold}, true, 1, 20, 5.0, 10.0, 50, 0,
                                       "hogThreshold", [](const P& p) { return p.hogCPUThreshold * 100; },
                                       [](P& p, double shown) { p.hogCPUThreshold = shown / 100; },
                                       [](const P&, double shown) { return integerText(shown, pct); }});
    // Shown in minutes, a position every 30 s; the field holds seconds.
    QWidget* duration = sliderRow(s, {Caption{Key::settings_hogMinDuration}, true, 2, 60, 0.5, 5.0, 50, 0,
                                      "hogDuration", [](const P& p) { return p.hogMinDurationSeconds / 60; },
                                      [](P& p, double minutes) { p.hogMinDurationSeconds = minutes * 60; },
                                      [](const P&, double minutes) { return integerText(std::trunc(minutes), mins); }});
    // Both sliders are hidden while the hog detector is off.
    syncs_.push_back([threshold, duration](const P& p) {
        threshold->setVisible(p.hogDetectorEnabled);
        duration->setVisible(p.hogDetectorEnabled);
    });
    note(s, Key::settings_hogBody, Style::caption);
}

void SettingsTab::buildWidgetGroup() {
    QVBoxLayout* s = group({Key::settings_widget}, std::nullopt, "widgetGroup");
    switchRow(s, {Key::settings_widgetEnabled}, &P::miniWidgetEnabled, "widgetSwitch");
    note(s, Key::settings_widgetBody, Style::caption);
}

// ---- Groups: language, start-up, data, about ----

void SettingsTab::buildLanguageGroup() {
    QVBoxLayout* s = group({Key::settings_language}, Key::settings_languageFooter, "languageGroup");
    auto* row = hbox();
    auto* title = wrapping(page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "pickerLabel"));
    caption({Key::settings_language}, title);
    languagePicker_ = new QComboBox;
    languagePicker_->setObjectName(QStringLiteral("languagePicker"));
    title->setBuddy(languagePicker_);
    for (Localization::Language l : Localization::allLanguages())
        languagePicker_->addItem(QString(), QString::fromLatin1(Localization::rawValue(l).data()));
    row->addWidget(title, 1);
    row->addWidget(languagePicker_);
    s->addLayout(row);
    retranslations_.push_back([this] {
        const auto in = Localization::shared().effective().value();
        const auto& all = Localization::allLanguages();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Every language is named in the language now in effect.
            const auto label = Localization::displayLabel(all[i], in);
            languagePicker_->setItemText(static_cast<int>(i), QString::fromUtf8(label.data(), qsizetype(label.size())));
        }
    });
    syncs_.push_back([this](const P& p) {
        // A stored code that no item carries gives −1 and no choice shown.
        const int at = languagePicker_->findData(QString::fromStdString(p.languageCode));
        if (languagePicker_->currentIndex() != at) {
            const QSignalBlocker quiet(languagePicker_);
            languagePicker_->setCurrentIndex(at);
        }
    });
    connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        const std::string code = languagePicker_->itemData(index).toString().toStdString();
        write([&](P& p) { p.languageCode = code; });
        // Every text of the page follows at once, not at the next change the page hears of.
        refresh();
    });
}

void SettingsTab::buildStartupGroup() {
    QVBoxLayout* s = group({Key::settings_startup}, std::nullopt, "startupGroup");
    // No field: the switch shows the login item's state, not a preference.
    loginSwitch_ = switchRow(s, {Key::settings_launchAtLogin}, nullptr, "launchAtLoginSwitch");
    loginError_ = wrapping(page::makeLabel(VTLTheme::font(Style::caption), VTLTheme::red(), "launchAtLoginError"));
    loginError_->setTextFormat(Qt::PlainText);
    s->addWidget(loginError_);
    // Only the user's flips reach here; the sync sets the switch with setOn(), which emits
    // nothing.
    connect(loginSwitch_, &ToggleSwitch::toggled, this, [this](bool on) { toggleLaunchAtLogin(on); });
    syncs_.push_back([this](const P&) {
        const auto& item = coordinator_.loginItem();
        // Shows the requested state while a change is under way, otherwise the actual one.
        loginSwitch_->setOn(item.changingTo().value_or(item.isEnabled.value()));
        const auto& error = item.lastError.value();
        loginError_->setVisible(error.has_value());
        if (error) page::setText(loginError_, *error);
    });
}

void SettingsTab::toggleLaunchAtLogin(bool on) {
    // The entry is written off the GUI thread; the switch shows what was asked until then.
    coordinator_.loginItem().setEnabled(on, [page = QPointer<SettingsTab>(this)] {
        // The page may be gone when the call comes back; QPointer is null then.
        if (page) page->showLaunchAtLoginOutcome();
    });
}

void SettingsTab::showLaunchAtLoginOutcome() {
    const auto& item = coordinator_.loginItem();
    const bool enabled = item.isEnabled.value();
    // The preference records the state that was reached, not the state that was asked for.
    write([&](P& p) { p.launchAtLogin = enabled; });
    refresh();
    const auto error = item.lastError.value();
    if (!error) {
        // A success closes any earlier error box still held.
        if (loginItemAlert_) loginItemAlert_->close();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, text(Key::settings_launchAtLoginError),
                                QString::fromStdString(*error), QMessageBox::NoButton, dialogParent());
    // The error is shown as plain text, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Held so that a later success can close it.
    loginItemAlert_ = box;
    box->open();
}

void SettingsTab::buildDataGroup() {
    QVBoxLayout* s = group({Key::settings_data}, Key::settings_exportCSVFooter, "dataGroup");
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("exportButton"));
    button->setIcon(SymbolImage::icon("square.and.arrow.up", 14, VTLTheme::primaryText()));
    retranslations_.push_back([button] { button->setText(text(Key::settings_exportCSV)); });
    connect(button, &QPushButton::clicked, this, [this] { exportHistoryCSV(); });
    s->addWidget(button, 0, Qt::AlignLeft);
}

namespace {

// The folder of the last export in this run; the next export starts there.
QString& lastExportFolder() {
    // Empty until the first export of this run, and never saved.
    static QString folder;
    return folder;
}

}  // namespace

QFileDialog* SettingsTab::exportHistoryCSV() {
    // Names files by their names only and refuses a folder that does not exist.
    auto* dialog = new SaveFileDialog(dialogParent());
    dialog->setNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // Where the user's files are, never the program's working folder.
    const QString& last = lastExportFolder();
    // The last folder is used only while it still exists; otherwise the home folder.
    dialog->setDirectory(!last.isEmpty() && QDir(last).exists() ? last : QDir::homePath());
    dialog->selectFile(QString::fromLatin1(kExportFileName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    MetricsCoordinator* coordinator = &coordinator_;
    connect(dialog, &QFileDialog::fileSelected, dialog, [coordinator, dialog](const QString& path) {
        if (path.isEmpty()) return;
        // Remembered even if the write fails afterwards.
        lastExportFolder() = QFileInfo(path).absolutePath();
        // Written off the main thread; a failure is told when it comes back.
        QPointer<QWidget> parent = dialog->parentWidget();
        coordinator->writeHistoryCSV(path.toStdString(), [path, parent](std::error_code error) {
            if (!error) return;
            // A refused write gets the cannot-replace message. Any other error gets a box with the
            // path and the system's message.
            if (error.category() == writeRefusalCategory()) {
                SaveFileDialog::showCannotReplace(parent, text(Key::settings_exportFailed), path);
                return;
            }
            auto* box = new QMessageBox(QMessageBox::Warning, text(Key::settings_exportFailed),
                                        QStringLiteral("%1\n\n%2").arg(path, QString::fromStdString(error.message())),
                                        QMessageBox::Ok, parent);
            box->setObjectName(QStringLiteral("exportError"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    });
    dialog->open();
    return dialog;
}

void SettingsTab::buildAboutGroup() {
    QVBoxLayout* s = group({Key::settings_about}, Key::settings_aboutFooter, "aboutGroup");
    // The button text is set now and again in each new language.
    auto* about = new QPushButton(text(Key::settings_aboutButton));
    about->setObjectName(QStringLiteral("aboutButton"));
    retranslations_.push_back([about] { about->setText(text(Key::settings_aboutButton)); });
    connect(about, &QPushButton::clicked, this, [this] { AboutDialog::present(dialogParent()); });
    s->addWidget(about, 0, Qt::AlignLeft);
    // Version and build are fixed at build time and are never retranslated; only their captions
    // are.
    for (auto [key, value] :
         {std::pair{Key::settings_version, appVersion()}, std::pair{Key::settings_build, appBuild()}}) {
        auto* row = hbox();
        auto* title = page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::primaryText(), "aboutLabel");
        caption({key}, title);
        auto* v = page::makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::secondaryText(),
                                  key == Key::settings_version ? "versionValue" : "buildValue");
        v->setText(QString::fromStdString(value));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(title);
        row->addStretch(1);
        row->addWidget(v);
        s->addLayout(row);
    }
    checkUpdates_ = new QPushButton;
    checkUpdates_->setObjectName(QStringLiteral("checkUpdatesButton"));
    checkUpdates_->setIcon(SymbolImage::icon("arrow.down.circle", 14, VTLTheme::primaryText()));
    retranslations_.push_back([this] { checkUpdates_->setText(text(Key::settings_checkUpdates)); });
    connect(checkUpdates_, &QPushButton::clicked, this, [this] {
        // Without an updater the button does nothing; the sync also keeps it disabled.
        if (updater_) updater_->checkForUpdates();
    });
    s->addWidget(checkUpdates_, 0, Qt::AlignLeft);
    autoUpdate_ = switchRow(s, {Key::settings_autoUpdate}, nullptr, "autoUpdateSwitch");
    connect(autoUpdate_, &ToggleSwitch::toggled, this, [this](bool on) {
        if (updater_) updater_->setAutomaticallyChecksForUpdates(on);
    });
    syncs_.push_back([this](const P&) {
        // Enabled only while an updater exists and reports that it can check.
        checkUpdates_->setEnabled(updater_ && updater_->canCheckForUpdates().value());
        autoUpdate_->setEnabled(updater_ != nullptr);
        // Mirrors the updater's setting without firing toggled(), so the sync never writes it
        // back.
        autoUpdate_->setOn(updater_ && updater_->automaticallyChecksForUpdates().value());
    });
}

}  // namespace vtl

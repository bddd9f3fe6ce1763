#pragma once
#include <QColor>
#include <QMessageBox>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Services/Localization/Localization.h"
#include "Views/Popover/Parts/MetricPage.h"
#include "Views/VTLTheme.h"

class QColorDialog;
class QComboBox;
class QFileDialog;
class QBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace vtl {

class ColorSwatch;
class SegmentedControl;
class TileList;
class ToggleSwitch;
class UpdaterController;

// The settings page: a form of sixteen groups that edits one value, the
// coordinator's published settings. Every control shows a field of that value and writes the
// whole value back with that one field changed; the coordinator saves it and hands it on. A
// slider or a tile drag writes once, when it is released, since every write is a save.
// Dialogs opened from the popover are windows of their own, which the popover steps aside for
// (PopoverWindow): the keyboard comes back to the control that opened them.
class SettingsTab : public MetricPage {
    Q_OBJECT
  public:
    static constexpr const char* kExportFileName = "Vantorel-History.csv";
    static constexpr const char* kResetTooltip = "Auf Standard zur\u00FCcksetzen";

    // `updater` is the update component's controller; without one the two update controls are
    // disabled.
    explicit SettingsTab(MetricsCoordinator& coordinator, UpdaterController* updater = nullptr,
                         QWidget* parent = nullptr);
    ~SettingsTab() override;

    void refresh() override;

    // The version and build compiled in, "—" when the build did not know them.
    static std::string appVersion();
    static std::string appBuild();
    // "#RRGGBB" of the colour in sRGB (opacity dropped); a colour without an sRGB form gives
    // the system gray's code.
    static std::string encodeHex(const QColor& color);
    // A shown value as a whole number (halves away from zero) and its unit, "73 %"; "—" for a
    // value that is not a finite number within 64 bits (only an edited settings file holds one).
    static std::string integerText(double shown, std::string_view unit);

    // One place up (towards the start) or down in the tile order; one write.
    void move(const std::string& id, bool up);
    const std::optional<std::string>& draggingItem() const;
    bool loginItemErrorVisible() const { return static_cast<bool>(loginItemAlert_); }

    // The dialogs, opened as the page's controls open them; each returns the dialog on screen.
    QColorDialog* openColorDialog(int row);
    QFileDialog* exportHistoryCSV();
    QMessageBox* loginItemAlert() const { return loginItemAlert_; }

  private:
    struct ColorRow {
        std::string DisplayPreferences::*field;
        ColorSwatch* swatch = nullptr;
        QToolButton* reset = nullptr;
        QColor fallback;
    };

  public:
    // A header, label or footer: a catalogue text, looked up again at each language change, or a
    // fixed text shown as it stands in every language.
    struct Caption {
        std::optional<L10n::Key> key;
        const char* fixed = nullptr;
    };
    // A slider over whole steps: position i shows i × step; `store` gets the shown value. The
    // title names the slider to a screen reader, and is shown beside it when `showTitle` (a
    // threshold's switch above it already shows it). Page Up and Down move it by `page`, in
    // shown units.
    struct Slider {
        Caption title;
        bool showTitle;
        int minStep;
        int maxStep;
        double step;
        double page;
        int valueWidth;
        int indent;
        const char* name;
        std::function<double(const DisplayPreferences&)> shown;
        std::function<void(DisplayPreferences&, double)> store;
        std::function<std::string(const DisplayPreferences&, double)> text;
    };

  private:
    void write(const std::function<void(DisplayPreferences&)>& edit);
    QLabel* caption(Caption c, QLabel* label);
    QVBoxLayout* group(Caption header, std::optional<L10n::Key> footer, const char* name, QLabel** footerOut = nullptr);
    ToggleSwitch* switchRow(QBoxLayout* into, Caption label, bool DisplayPreferences::*field, const char* name);
    QLabel* note(QBoxLayout* into, L10n::Key key, VTLTheme::TextStyle style);
    QWidget* sliderRow(QBoxLayout* into, Slider spec);
    void buildStorageProblem();
    void buildCompactGroup();
    QWidget* dialogParent();
    void retranslate();
    void buildTilesGroup();
    // Each row's arrows enabled where its tile can still move that way in the shown order.
    void updateTileArrows();
    void buildLiveGroup();
    void buildIconsGroup();
    void buildPresetsGroup();
    void buildRefreshGroup();
    void buildGraphsGroup();
    void buildColorsGroup();
    void buildAlertsGroup();
    void buildMemoryGroup();
    void buildHogGroup();
    void buildWidgetGroup();
    void buildLanguageGroup();
    void buildStartupGroup();
    void buildDataGroup();
    void buildAboutGroup();
    void toggleLaunchAtLogin(bool on);
    void showLaunchAtLoginOutcome();
    void showError(const QString& title, const QString& message);

    UpdaterController* updater_;
    // Re-applied on each refresh; each changes its widget only when the value differs.
    std::vector<std::function<void(const DisplayPreferences&)>> syncs_;
    std::vector<std::function<void()>> retranslations_;
    std::optional<Localization::Language> drawnLanguage_;
    TileList* tiles_ = nullptr;
    std::vector<ColorRow> colorRows_;
    QLabel* alertsFooter_ = nullptr;
    QComboBox* languagePicker_ = nullptr;
    ToggleSwitch* loginSwitch_ = nullptr;
    QLabel* loginError_ = nullptr;
    QPushButton* checkUpdates_ = nullptr;
    ToggleSwitch* autoUpdate_ = nullptr;
    QPointer<QMessageBox> loginItemAlert_;
};

}  // namespace vtl

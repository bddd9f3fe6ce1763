// The settings page offscreen over the simulated Mac in virtual time: every control is driven
// as a person would, and the settings and the component that follows them are read back.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "Controllers/MenuBarController.h"
#include "Controllers/MiniWidgetWindowController.h"
#include "Services/System/UpdaterService.h"
#include "Views/AboutDialog.h"
#include "Views/MenuBarStripView.h"
#include "Views/Popover/Settings/SettingsControls.h"
#include "Views/Popover/Settings/SettingsTab.h"
#include "Views/Popover/Settings/TileList.h"
#include "Views/PopoverView.h"
#include "platform/FileSystem.h"
#include "platform/qt/PopoverWindow.h"
#include "platform/qt/UpdateCheckDialog.h"
#include "ui/UiTestSupport.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using P = DisplayPreferences;
using Language = Localization::Language;

// Counts the saves of the settings document.
class CountingDefaults final : public UserDefaults {
  public:
    // Reads, removals and key listings go straight to the in-memory store, so the fixture can also
    // inspect what is stored through inner without touching the save count.
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner.value(key); }
    // Every write reaches inner; only a write under the preferences' storage key counts. One
    // setting changed by a control should therefore raise saves by exactly one.
    void set(const std::string& key, nlohmann::json value) override {
        if (key == P::kStorageKey) ++saves;
        inner.set(key, std::move(value));
    }
    void remove(const std::string& key) override { inner.remove(key); }
    std::vector<std::string> keys() const override { return inner.keys(); }
    // Reports whatever the test has put in problem, so a storage failure can be shown and cleared
    // without touching any real file.
    std::optional<std::string> storageProblem() const override { return problem; }
    // The store behind this wrapper. Tests compare its dumped JSON to check that nothing was
    // written.
    MemoryUserDefaults inner;
    // Reset to 0 at the end of make(), so tests count only the saves their own steps cause.
    int saves = 0;
    // Empty means "no problem". Setting it and calling refresh() on the page shows the storage
    // warning; resetting it hides the warning again.
    std::optional<std::string> problem;
};

// A sample storage error. The page must show it word for word, path included, in every language.
constexpr const char* kUnreadable =
    "/home/someone/.config/vantorel/defaults.json cannot be read: Too many levels of symbolic links";

// Refuses once the test lets it answer: the entry's folder is slow to say no.
class RefusingLoginItem final : public LoginItem {
  public:
    // Always reports not registered, so switching the setting on always attempts a registration.
    Status status() const override { return Status::notRegistered; }
    // Blocks the caller until the test fulfils answering, then throws. The page's click can return
    // while this still waits, so the test can look at the state in between and only then let the
    // refusal arrive.
    void registerItem() override {
        answer.wait();
        throw std::runtime_error("The autostart folder is not writable.");
    }
    void unregisterItem() override {}
    // Declared before answer on purpose: members are built in declaration order, so answer can
    // take this promise's future in its own initializer.
    std::promise<void> answering;
    // A shared_future, so the promise's single future can be waited on from wherever registerItem
    // runs.
    std::shared_future<void> answer = answering.get_future().share();
};

// Each test gets a virtual runtime, a coordinator over the counting defaults, and a settings page,
// either standalone or inside a popover window. It drives controls as a user would and reads
// results from the preferences or the save count.
class SettingsTabTest : public ::testing::Test {
  protected:
    // The counting store must be installed before make() builds the coordinator, because the
    // coordinator reads and writes preferences through env.platform->defaults. The raw pointer
    // stays valid because the platform owns the object.
    void SetUp() override {
        Localization::shared().setPreference(Language::en);
        auto counting = std::make_unique<CountingDefaults>();
        defaults = counting.get();
        env.platform->defaults = std::move(counting);
    }
    // Finishes the first-run language step so the page opens on its normal content, sizes the page
    // to 360 by 500, and lets queued work run. It then zeroes the save counter, so saves from
    // setup, including the first-run flag, are not counted.
    void make() {
        coordinator = makeMetricsCoordinator(env.rt, *env.platform, Localization::shared());
        coordinator->preferences.modify([](P& p) { p.hasCompletedFirstRunLanguage = true; });
        page = std::make_unique<SettingsTab>(*coordinator);
        page->resize(360, 500);
        page->show();
        env.settle();
        defaults->saves = 0;
    }
    // Closes any dialog left open, then destroys the page and popover before the coordinator they
    // both refer to. Cancelling the refresh task and settling lets queued callbacks finish while
    // the coordinator still exists. Resetting the language means the next test starts in English.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->close();
        page.reset();
        popover.reset();
        if (coordinator) coordinator->cancelRefreshTask();
        env.settle();
        coordinator.reset();
        Localization::shared().setPreference(Language::en);
    }
    // Finds a page child by object name. The check is non-fatal, so a missing control is reported
    // and nullptr is returned; callers either ASSERT on the result or fail at their next use of
    // it.
    template <class W = QWidget>
    W* find(const char* name) {
        auto* w = page->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The coordinator's current preferences: the values that controls write and that services
    // follow.
    const P& prefs() const { return coordinator->preferences.value(); }
    // Clicks the middle of the widget with the left button, then settles, so that slots, saves and
    // dependent services have all run before the next check.
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        env.settle();
    }
    // The page inside the popup the status item opens.
    void putInPopover() {
        // The standalone page is dropped first, so only one settings page listens to the
        // coordinator. pageInPopover is a plain pointer to the page placed in the popover; the
        // fixture never deletes it.
        page.reset();
        popover = std::make_unique<PopoverWindow>(QSize(360, 540));
        auto* tab = new SettingsTab(*coordinator);
        popover->setContentView(tab);
        popover->show();
        env.settle();
        pageInPopover = tab;
    }
    // The tile ids the menu-bar strip would show right now, worked out from the coordinator's
    // current state the same way the strip computes them.
    std::vector<std::string> stripTiles() const {
        std::vector<std::string> ids;
        for (const auto& t : MenuBarStripView::tiles(MenuBarStripView::inputsFrom(*coordinator))) ids.push_back(t.id);
        return ids;
    }

    // The virtual runtime: settle() runs queued work and timers in virtual time, and logSink
    // collects log lines.
    testing::VirtualRuntime env;
    CountingDefaults* defaults = nullptr;
    std::unique_ptr<MetricsCoordinator> coordinator;
    std::unique_ptr<SettingsTab> page;
    std::unique_ptr<PopoverWindow> popover;
    SettingsTab* pageInPopover = nullptr;
};

// Each case pairs a switch's object name with the bool it controls, through a pointer to member.
// Each switch must show the stored value, flip that value once per click, and save once.
TEST_F(SettingsTabTest, EverySwitchWritesItsFieldOnceAndTheServicesFollow) {
    make();
    struct Case {
        const char* name;
        bool P::*field;
    };
    const Case cases[] = {
        {"compactSwitch", &P::menuBarCompact},
        {"settings_cpuLive", &P::menuBarLiveCPU},
        {"settings_gpuLive", &P::menuBarLiveGPU},
        {"settings_memoryLive", &P::menuBarLiveMemory},
        {"settings_cpuTempLive", &P::menuBarLiveTemp},
        {"settings_diskLive", &P::menuBarLiveDisk},
        {"settings_powerLive", &P::menuBarLivePower},
        {"settings_fanLive", &P::menuBarLiveFan},
        {"settings_graphCPU", &P::graphsCPU},
        {"settings_graphPCore", &P::graphsPCore},
        {"settings_graphECore", &P::graphsECore},
        {"settings_graphGPU", &P::graphsGPU},
        {"settings_graphMemory", &P::graphsMemory},
        {"settings_graphDisk", &P::graphsDisk},
        {"settings_graphPower", &P::graphsPower},
        {"alertCPU", &P::alertCPUEnabled},
        {"alertGPU", &P::alertGPUEnabled},
        {"alertMemory", &P::alertMemoryEnabled},
        {"alertPressure", &P::alertPressureEnabled},
        {"alertTemp", &P::alertTempEnabled},
        {"alertDisk", &P::alertDiskEnabled},
        {"alertFan", &P::alertFanEnabled},
        {"autoReliefSwitch", &P::autoRelieveOnPressure},
        {"hogSwitch", &P::hogDetectorEnabled},
        {"widgetSwitch", &P::miniWidgetEnabled},
    };
    // The loop runs over the settings as they stand after earlier cases, so each switch starts
    // from its stored value, whatever that is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* toggle = find<ToggleSwitch>(c.name);
        ASSERT_NE(toggle, nullptr);
        // Read through the member pointer: prefs().*c.field is the bool this switch controls.
        const bool before = prefs().*c.field;
        EXPECT_EQ(toggle->isChecked(), before);
        // Taken before the click so that exactly one save can be checked for this switch alone.
        const int saves = defaults->saves;
        click(toggle);
        EXPECT_EQ(prefs().*c.field, !before);
        EXPECT_EQ(toggle->isChecked(), !before);
        EXPECT_EQ(defaults->saves, saves + 1);
    }
    // The components that follow the settings.
    EXPECT_TRUE(coordinator->memoryPressure().autoRelieveOnPressure.value());
    EXPECT_TRUE(coordinator->hogDetector().isEnabled.value());
    // The compact switch was clicked first; with compact mode on, the strip shows a single tile
    // however many others are switched on.
    EXPECT_EQ(stripTiles().size(), 1u) << "compact mode shows one tile";
}

// One switch and two arrow moves make three saves. The stored order keeps "ane", which has no row,
// at the end.
TEST_F(SettingsTabTest, TileSwitchesAndArrowsChangeTheStrip) {
    make();
    auto* tiles = find<TileList>("tileList");
    // The neural engine's tile is never shown in the strip: no row, and its place is kept.
    ASSERT_EQ(tiles->rows().size(), 6u);
    EXPECT_EQ(tiles->rowFor("ane"), nullptr);
    for (const auto& r : tiles->rows()) EXPECT_NE(r.widget->findChild<ToggleSwitch*>(), nullptr) << r.id;
    auto arrow = [&](const char* id, const char* which) {
        return tiles->rowFor(id)->findChild<QToolButton*>(QString::fromLatin1(which));
    };
    // The first row cannot move up and the last row cannot move down, so those arrows are
    // disabled.
    EXPECT_FALSE(arrow("cpu", "moveUp")->isEnabled());
    EXPECT_FALSE(arrow("fan", "moveDown")->isEnabled());
    EXPECT_TRUE(arrow("cpu", "moveDown")->isEnabled());

    // Turning the disk tile on is the first save.
    click(tiles->rowFor("disk")->findChild<ToggleSwitch*>());
    EXPECT_TRUE(prefs().showDiskIO);
    // Starting from cpu, gpu, thermal, memory, two moves up bring thermal from third place to the
    // top. Each move is a save, which makes three in total.
    click(arrow("thermal", "moveUp"));
    click(arrow("thermal", "moveUp"));
    EXPECT_EQ(prefs().menuBarOrder,
              (std::vector<std::string>{"thermal", "cpu", "gpu", "memory", "disk", "fan", "ane"}));
    EXPECT_EQ(defaults->saves, 3);
    // Only tiles that are switched on reach the strip, so gpu and fan are missing from it here,
    // while disk, just switched on, is present.
    EXPECT_EQ(stripTiles(), (std::vector<std::string>{"thermal", "cpu", "memory", "disk"}));
    // The list shows every row that has one, in stored order, whether or not the tile is switched
    // on.
    EXPECT_EQ(tiles->shownOrder(), (std::vector<std::string>{"thermal", "cpu", "gpu", "memory", "disk", "fan"}));
    // Moves past either end change nothing.
    page->move("thermal", true);
    page->move("fan", false);
    page->move("ane", true);
    page->move("nope", true);
    EXPECT_EQ(defaults->saves, 3);
}

// Pressing the cpu row's drag handle and passing over gpu, thermal and memory moves cpu behind
// each of them in turn. The shown order updates live, but nothing is saved until the button is
// released.
TEST_F(SettingsTabTest, DraggingARowReordersWhileMovingAndSavesOnceAtRelease) {
    make();
    auto* tiles = find<TileList>("tileList");
    QWidget* cpu = tiles->rowFor("cpu");
    QWidget* handle = cpu->findChild<QLabel*>(QStringLiteral("dragHandle"));
    // The centre of the named row, mapped into the handle's own coordinates, because QTest moves
    // the mouse relative to the widget it is given.
    auto overRow = [&](const char* id) {
        return handle->mapFromGlobal(tiles->rowFor(id)->mapToGlobal(tiles->rowFor(id)->rect().center()));
    };
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    for (const char* id : {"gpu", "thermal", "memory"}) {
        QTest::mouseMove(handle, overRow(id));
        env.settle();
    }
    // While the button is held, the list reports which row is being dragged and shows that row
    // dimmed through a graphics effect.
    EXPECT_EQ(tiles->draggingItem(), std::optional<std::string>("cpu"));
    EXPECT_EQ(tiles->shownOrder(), (std::vector<std::string>{"gpu", "thermal", "memory", "cpu", "disk", "fan"}));
    EXPECT_NE(cpu->graphicsEffect(), nullptr) << "the dragged row is dimmed";
    EXPECT_EQ(defaults->saves, 0);
    // Released far outside the list: the drag ends there too.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-500, -500));
    env.settle();
    EXPECT_EQ(tiles->draggingItem(), std::nullopt);
    EXPECT_EQ(cpu->graphicsEffect(), nullptr);
    EXPECT_EQ(defaults->saves, 1);
    EXPECT_EQ(prefs().menuBarOrder,
              (std::vector<std::string>{"gpu", "thermal", "memory", "cpu", "disk", "fan", "ane"}));
    // gpu now leads the stored order, but its tile is not switched on, so thermal is the first
    // tile the strip shows.
    EXPECT_EQ(stripTiles().front(), "thermal");
    // The arrows follow the new order at once: the top row's "up" is dimmed, the moved row's
    // works.
    auto arrow = [&](const char* id, const char* which) {
        return tiles->rowFor(id)->findChild<QToolButton*>(QString::fromLatin1(which));
    };
    // The arrows are re-enabled from the new order: gpu is now on top, so its up arrow is off,
    // while cpu is fourth and can move up.
    EXPECT_FALSE(arrow("gpu", "moveUp")->isEnabled());
    EXPECT_TRUE(arrow("cpu", "moveUp")->isEnabled());
    click(arrow("cpu", "moveUp"));
    EXPECT_EQ(prefs().menuBarOrder,
              (std::vector<std::string>{"gpu", "thermal", "cpu", "memory", "disk", "fan", "ane"}));
}

// Holding the slider down through several positions saves nothing. Releasing it saves once, and
// the hog detector picks up the stored threshold.
TEST_F(SettingsTabTest, OneSliderDragIsOneSave) {
    make();
    // Switching the detector on shows its two sliders. That click's save is taken into account by
    // reading saves afterwards.
    click(find<ToggleSwitch>("hogSwitch"));
    auto* holder = find("hogThreshold");
    auto* slider = holder->findChild<QSlider*>();
    auto* value = holder->findChild<QLabel*>(QStringLiteral("sliderValue"));
    EXPECT_EQ(value->text(), QStringLiteral("15 %"));
    EXPECT_EQ(holder->parentWidget()
                  ->findChild<QWidget*>(QStringLiteral("hogDuration"))
                  ->findChild<QLabel*>(QStringLiteral("sliderValue"))
                  ->text(),
              QStringLiteral("5 min"));
    const int saves = defaults->saves;
    // setSliderDown(true) mirrors a mouse press on the handle, so position changes arrive as a
    // drag in progress rather than as finished values.
    slider->setSliderDown(true);
    for (int step : {4, 6, 8}) {
        // The position maps to five percent per step. Position 8 is shown as 40 %, which is stored
        // as 0.4 once the handle is released.
        slider->setSliderPosition(step);
        env.settle();
    }
    EXPECT_EQ(value->text(), QStringLiteral("40 %"));
    EXPECT_EQ(defaults->saves, saves);
    // Letting go ends the drag, and only then is the value written, as one save.
    slider->setSliderDown(false);
    env.settle();
    EXPECT_EQ(defaults->saves, saves + 1);
    EXPECT_DOUBLE_EQ(prefs().hogCPUThreshold, 0.4);
    EXPECT_DOUBLE_EQ(coordinator->hogDetector().configuration.value().cpuThreshold, 0.4);
    // Off hides both sliders and keeps their values.
    click(find<ToggleSwitch>("hogSwitch"));
    EXPECT_FALSE(holder->isVisible());
    EXPECT_DOUBLE_EQ(prefs().hogCPUThreshold, 0.4);
}

// Stored values are shown rounded in each row's unit, showing them never writes them back, and
// moving a slider stores the value in the preference's own unit.
TEST_F(SettingsTabTest, ThresholdRowsShowTheStoredValueAndStoreWhatTheSliderSays) {
    make();
    // Turning these alerts and the detector on makes their slider rows visible; the thresholds set
    // here are the values the rows must show.
    coordinator->preferences.modify([](P& p) {
        p.alertCPUEnabled = true;
        p.alertCPUThreshold = 0.875;
        p.alertTempEnabled = true;
        p.alertFanEnabled = true;
        p.hogDetectorEnabled = true;
        p.hogMinDurationSeconds = 90;
    });
    env.settle();
    auto valueOf = [&](QWidget* holder) { return holder->findChild<QLabel*>(QStringLiteral("sliderValue"))->text(); };
    // The five alert threshold rows share one object name and come in page order. Index 0 is CPU
    // and index 3 is temperature, matching the cases in the next test.
    auto rows = page->findChildren<QWidget*>(QStringLiteral("thresholdSlider"));
    ASSERT_EQ(rows.size(), 5);
    // The stored 0.875 is shown as 87.5 rounded to the nearest whole number, which gives "88 %".
    EXPECT_EQ(valueOf(rows[0]), QStringLiteral("88 %"));
    EXPECT_EQ(valueOf(rows[3]), QString::fromUtf8("90 \u00B0C"));
    EXPECT_EQ(valueOf(find("fanSlider")), QStringLiteral("4500 RPM"));
    EXPECT_EQ(valueOf(find("hogDuration")), QStringLiteral("1 min"));
    EXPECT_DOUBLE_EQ(prefs().alertCPUThreshold, 0.875) << "showing a row never rewrites it";

    // The CPU row's slider counts whole percent: 55 is stored as the fraction 0.55.
    rows[0]->findChild<QSlider*>()->setValue(55);
    env.settle();
    EXPECT_DOUBLE_EQ(prefs().alertCPUThreshold, 0.55);
    // The fan slider counts hundreds of RPM, so 63 is stored as 6300.
    find("fanSlider")->findChild<QSlider*>()->setValue(63);
    env.settle();
    EXPECT_EQ(prefs().alertFanRPM, 6300);

    // integerText rounds halves away from zero (72.5 gives 73, -0.5 gives -1). A value too large
    // to show as an integer, or NaN, is shown as an em dash instead of a number.
    for (auto [shown, text] : {std::pair{72.5, "73 %"}, std::pair{-0.5, "-1 %"}, std::pair{1e300, "\u2014"},
                               std::pair{std::nan(""), "\u2014"}})
        EXPECT_EQ(SettingsTab::integerText(shown, "%"), text);
}

// A screen reader hears each slider by its row's name with the value as the row shows it, sets
// it in that unit, and Page Up moves it by a larger step than an arrow key.
TEST_F(SettingsTabTest, SlidersTellTheirNameAndShownValueAndPageByALargerStep) {
    // All seven sliders are made visible. Each case lists the value it starts at, its range, its
    // arrow step and page step in the row's unit, its shown text, and how to read the stored
    // preference in that same unit.
    make();
    coordinator->preferences.modify([](P& p) {
        p.alertCPUEnabled = p.alertGPUEnabled = p.alertMemoryEnabled = p.alertTempEnabled = true;
        p.alertDiskEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
    });
    env.settle();
    // Names come from the localisation catalogue, so the expected accessible names match whatever
    // the shown rows say.
    const auto key = [](L10n::Key k) { return QString::fromStdString(Localization::shared().string(k)); };
    const auto thresholds = page->findChildren<QWidget*>(QStringLiteral("thresholdSlider"));
    ASSERT_EQ(thresholds.size(), 5);
    struct Case {
        QWidget* row;
        QString name;
        double value, min, max, step, page;
        const char* text;
        std::function<double(const P&)> stored;  // in the row's unit
    };
    const Case cases[] = {
        {thresholds[0], QStringLiteral("CPU"), 90, 50, 100, 1, 10, "90 %",
         [](const P& p) { return p.alertCPUThreshold * 100; }},
        {thresholds[1], QStringLiteral("GPU"), 90, 50, 100, 1, 10, "90 %",
         [](const P& p) { return p.alertGPUThreshold * 100; }},
        {thresholds[2], key(L10n::Key::settings_memory), 90, 50, 100, 1, 10, "90 %",
         [](const P& p) { return p.alertMemoryThreshold * 100; }},
        {thresholds[3], key(L10n::Key::system_batteryTemperature), 90, 60, 100, 1, 10, "90 \u00B0C",
         [](const P& p) { return p.alertTempCelsius; }},
        {thresholds[4], key(L10n::Key::settings_disk), 85, 50, 100, 1, 10, "85 %",
         [](const P& p) { return p.alertDiskThreshold * 100; }},
        {find("fanSlider"), key(L10n::Key::settings_fan), 4500, 2000, 7000, 100, 500, "4500 RPM",
         [](const P& p) { return double(p.alertFanRPM); }},
        {find("hogThreshold"), key(L10n::Key::settings_hogCPUThreshold), 15, 5, 100, 5, 10, "15 %",
         [](const P& p) { return p.hogCPUThreshold * 100; }},
        {find("hogDuration"), key(L10n::Key::settings_hogMinDuration), 5, 1, 30, 0.5, 5, "5 min",
         [](const P& p) { return p.hogMinDurationSeconds / 60; }},
    };
    // Each slider is checked as a screen reader sees it: Slider role, the row's name, the row's
    // shown text as its value, and a range and step given in the row's unit, not the slider's
    // internal integers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto* slider = c.row->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        // Qt's accessibility interface for the slider: the same object that AT-SPI exposes to a
        // screen reader.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Slider);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(iface->text(QAccessible::Value), QString::fromUtf8(c.text));
        QAccessibleValueInterface* value = iface->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), c.min);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), c.max);
        EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), c.step);

        // The keys: a step with an arrow, a page with Page Down, each written as it lands.
        slider->setFocus();
        // An arrow key lowers the value by one step, and the preference is written straight away.
        // For CPU, 90 becomes 89.
        QTest::keyClick(slider, Qt::Key_Left);
        env.settle();
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.value - c.step);
        EXPECT_DOUBLE_EQ(c.stored(prefs()), c.value - c.step);
        // Page Down lowers by the page step but stops at the minimum. For CPU, 89 becomes 79. For
        // the hog duration, 4.5 would become -0.5, so it stops at the minimum of 1 minute.
        QTest::keyClick(slider, Qt::Key_PageDown);
        env.settle();
        const double paged = std::max(c.min, c.value - c.step - c.page);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), paged);
        EXPECT_DOUBLE_EQ(c.stored(prefs()), paged);
        // Page Up raises by the page step from where Page Down left off, so for CPU 79 becomes 89.
        QTest::keyClick(slider, Qt::Key_PageUp);
        env.settle();
        EXPECT_DOUBLE_EQ(c.stored(prefs()), paged + c.page);

        // Set by the screen reader in the row's unit, rounded to a step and kept in range.
        value->setCurrentValue(c.min + 2.4 * c.step);
        env.settle();
        EXPECT_DOUBLE_EQ(c.stored(prefs()), c.min + 2 * c.step);
        // A value far above the range is clamped to the maximum, and afterwards the row's label
        // and the accessible value still read the same.
        value->setCurrentValue(c.max * 10);
        env.settle();
        EXPECT_DOUBLE_EQ(c.stored(prefs()), c.max);
        EXPECT_EQ(c.row->findChild<QLabel*>(QStringLiteral("sliderValue"))->text(), iface->text(QAccessible::Value));
    }
}

// The Tab key goes through the page as it reads, top to bottom and left to right within a row,
// stops only at named controls, and comes round to where it started; a tile moved by keys keeps
// the focus in its row.
TEST_F(SettingsTabTest, TabFollowsTheScreenAndStopsOnlyAtNamedControls) {
    // With three alerts, the detector and a custom colour switched on, the page shows its optional
    // controls as well, so the Tab order is checked with them present.
    make();
    coordinator->preferences.modify([](P& p) {
        p.alertCPUEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
        p.colorCPU = "#FF0000";
    });
    putInPopover();
    QWidget* content = pageInPopover->findChild<QScrollArea*>()->widget();
    // Starts at the compact switch and presses Tab until focus returns there or disappears. The
    // 200-stop cap ends the loop if the order never closes into a cycle.
    auto stops = [&] {
        std::vector<QWidget*> out;
        QWidget* start = pageInPopover->findChild<QWidget*>(QStringLiteral("compactSwitch"));
        start->setFocus(Qt::TabFocusReason);
        for (QWidget* w = start; out.size() < 200;) {
            out.push_back(w);
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            if (!w || w == start) break;
        }
        return out;
    };
    // Each stop must be visible, not a bare Client container, and named. Compared with the stop
    // before it, a stop whose centre lies within 6 px vertically counts as the same row and must
    // be further right; otherwise it must be lower down. The wrap back to the start is not
    // compared, because the recorded list ends before it.
    auto checkOrder = [&](const std::vector<QWidget*>& order) {
        ASSERT_GT(order.size(), 40u);
        QRect previous;
        for (QWidget* w : order) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
            const std::string what = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
            EXPECT_TRUE(w->isVisible()) << what;
            EXPECT_NE(node->role(), QAccessible::Client) << what;
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << what;
            // Positions are taken in the scroll area's content coordinates, so scrolling while
            // tabbing does not affect the comparison.
            const QRect at(w->mapTo(content, QPoint(0, 0)), w->size());
            if (!previous.isNull()) {
                const bool sameRow = std::abs(at.center().y() - previous.center().y()) <= 6;
                EXPECT_TRUE(sameRow ? at.left() > previous.left() : at.center().y() > previous.center().y())
                    << what << " at " << at.x() << "," << at.y() << " after one at " << previous.x() << ","
                    << previous.y();
            }
            previous = at;
        }
    };
    checkOrder(stops());

    // Space on cpu's down arrow moves cpu below gpu. The focus must stay in cpu's row at its new
    // position, and the Tab order must still follow the screen afterwards.
    QWidget* down = pageInPopover->findChild<QWidget*>(QStringLiteral("tileRow_cpu"))
                        ->findChild<QWidget*>(QStringLiteral("moveDown"));
    down->setFocus(Qt::TabFocusReason);
    QTest::keyClick(down, Qt::Key_Space);
    env.settle();
    EXPECT_EQ(prefs().menuBarOrder.front(), "gpu");
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(pageInPopover->findChild<QWidget*>(QStringLiteral("tileRow_cpu"))->isAncestorOf(focus));
    checkOrder(stops());
}

TEST_F(SettingsTabTest, PresetsIntervalStyleAndIconsWriteTheirFields) {
    make();
    // With polling active, the metrics loop is running, so changing the interval has to restart it
    // at the new pace, which shows up in the log.
    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
    env.settle();
    auto* interval = find<SegmentedControl>("intervalPicker");
    EXPECT_EQ(interval->selected(), 1);
    env.logSink->clear();
    // Picking index 0 sets a 0.5 s interval, and the loop restarts, logging its new interval.
    emit interval->activated(0);
    env.settle();
    EXPECT_EQ(prefs().refreshIntervalSeconds, 0.5);
    EXPECT_TRUE(env.logSink->contains("interval=0.500000s")) << "the running loop restarts at the new pace";
    env.logSink->clear();
    // Picking the interval that is already selected does not restart the loop.
    emit interval->activated(0);
    env.settle();
    EXPECT_FALSE(env.logSink->contains("MetricsCoordinator started"));

    // Each preset writes several settings at once. Balanced sets a 1 s interval; minimal sets
    // compact mode and line charts, and the compact switch follows; power user sets a
    // fifteen-minute history.
    click(find<QPushButton>("preset_balanced"));
    EXPECT_EQ(prefs().refreshIntervalSeconds, 1.0);
    EXPECT_TRUE(env.logSink->contains("interval=1.000000s"));
    click(find<QPushButton>("preset_minimal"));
    EXPECT_TRUE(prefs().menuBarCompact);
    EXPECT_EQ(prefs().chartStyle, P::ChartStyle::line);
    EXPECT_TRUE(find<ToggleSwitch>("compactSwitch")->isChecked());
    click(find<QPushButton>("preset_powerUser"));
    EXPECT_EQ(prefs().historyRange, P::HistoryRange::fifteenMinutes);

    auto* style = find<SegmentedControl>("chartStylePicker");
    EXPECT_EQ(style->labels(), (QStringList{"Line", "Area", "Bar"}));
    emit style->activated(2);
    env.settle();
    EXPECT_EQ(prefs().chartStyle, P::ChartStyle::bar);

    auto* icon = find<QComboBox>("iconFan");
    // A stored symbol that is not in the list leaves the combo box with no selection, instead of
    // showing some other entry.
    coordinator->preferences.modify([](P& p) { p.iconFan = "not-a-symbol"; });
    env.settle();
    EXPECT_EQ(icon->currentIndex(), -1);
    // Setting the index alone does not store anything; the activated signal, which a user's choice
    // emits, is what writes the field.
    icon->setCurrentIndex(2);
    emit icon->activated(2);
    env.settle();
    EXPECT_EQ(prefs().iconFan, "wind");
    // The strip's tiles then include one with the chosen symbol.
    EXPECT_NE(std::find_if(MenuBarStripView::tiles(MenuBarStripView::inputsFrom(*coordinator)).begin(),
                           MenuBarStripView::tiles(MenuBarStripView::inputsFrom(*coordinator)).end(),
                           [](const auto& t) { return t.symbol == "wind"; }),
              MenuBarStripView::tiles(MenuBarStripView::inputsFrom(*coordinator)).end());
}

// Clicking a swatch hides the popover and opens Qt's own colour dialog, without an alpha channel.
// OK stores the colour as #RRGGBB, and the reset button clears it back to the theme colour.
TEST_F(SettingsTabTest, ColourDialogOpensFromThePopoverAndStoresTheHexCode) {
    make();
    putInPopover();
    auto* swatch = pageInPopover->findChild<ColorSwatch*>(QStringLiteral("colorSwatch0"));
    auto* reset = pageInPopover->findChild<QToolButton*>(QStringLiteral("colorReset0"));
    EXPECT_EQ(swatch->color(), VTLTheme::Metric::cpu());
    EXPECT_FALSE(reset->isVisible());
    click(swatch);
    // Clicking the swatch hides the popover first, so the dialog is not underneath a popup and
    // receives its own first click.
    EXPECT_FALSE(popover->isVisible()) << "a popup would take the dialog's first click";
    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    // The dialog takes clicks: its OK button closes it with the colour.
    dialog->setCurrentColor(QColor(255, 0, 0));
    auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    env.settle();
    // The chosen colour is stored as uppercase hex with a leading '#'.
    EXPECT_EQ(prefs().colorCPU, "#FF0000");
    popover->show();
    env.settle();
    EXPECT_EQ(swatch->color(), QColor(255, 0, 0));
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(reset->toolTip(), QString::fromUtf8("Auf Standard zur\u00FCcksetzen"));
    click(reset);
    // Reset stores an empty string, and the swatch falls back to the theme's own CPU colour.
    EXPECT_EQ(prefs().colorCPU, "");
    EXPECT_EQ(swatch->color(), VTLTheme::Metric::cpu());

    coordinator->preferences.modify([](P& p) {
        // A leading space and a missing '#' are tolerated, so " 00ff00" is read as green. "#12345"
        // has only five digits and cannot be read, so the GPU swatch shows the theme colour;
        // because the stored field is not empty, its reset button still shows.
        p.colorCPU = " 00ff00";
        p.colorGPU = "#12345";
    });
    env.settle();
    EXPECT_EQ(swatch->color(), QColor(0, 255, 0));
    auto* gpu = pageInPopover->findChild<ColorSwatch*>(QStringLiteral("colorSwatch3"));
    EXPECT_EQ(gpu->color(), VTLTheme::Metric::gpu());
    EXPECT_TRUE(pageInPopover->findChild<QToolButton*>(QStringLiteral("colorReset3"))->isVisible());

    // Each channel is rounded to a byte (0.5 × 255 = 127.5 gives 0x80), and alpha is dropped, so a
    // red at 20 % opacity is still #FF0000.
    EXPECT_EQ(SettingsTab::encodeHex(QColor::fromRgbF(0.5f, 0.5f, 0.5f)), "#808080");
    EXPECT_EQ(SettingsTab::encodeHex(QColor(Qt::blue)), "#0000FF");
    EXPECT_EQ(SettingsTab::encodeHex(QColor::fromHsvF(0, 1, 1, 0.2f)), "#FF0000");
}

TEST_F(SettingsTabTest, AlertsFooterFollowsTheNotificationPermission) {
    make();
    auto* footer = find<QLabel>("alertsFooter");
    // The footer reads the permission on refresh(). Without the permission it shows the denied
    // text in orange; with it, the normal footer text.
    coordinator->alerts().permissionGranted.set(false);
    page->refresh();
    EXPECT_EQ(footer->text().toStdString(), Localization::shared().string(L10n::Key::settings_alertsDenied));
    EXPECT_EQ(footer->palette().color(QPalette::WindowText), VTLTheme::orange());
    coordinator->alerts().permissionGranted.set(true);
    page->refresh();
    EXPECT_EQ(footer->text().toStdString(), Localization::shared().string(L10n::Key::settings_alertsFooter));
}

// The picker offers 14 entries. Choosing one stores its code and changes every section header
// before the event loop runs again; entry 0 stores "auto".
TEST_F(SettingsTabTest, ChoosingALanguageChangesEveryTextAtOnce) {
    make();
    auto* picker = find<QComboBox>("languagePicker");
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("en"));
    EXPECT_EQ(picker->count(), 14);
    auto headers = [&] {
        QStringList out;
        for (auto* l : page->findChildren<QLabel*>(QStringLiteral("sectionHeader"))) out << l->text();
        return out;
    };
    const QStringList english = headers();
    // Index 1 is German. Emitting activated is what a user's choice does; setting the current
    // index alone would not store anything.
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    // No turn of the event loop: the page has already redrawn.
    EXPECT_EQ(prefs().languageCode, "de");
    EXPECT_EQ(Localization::shared().effective().value(), Language::de);
    const QStringList german = headers();
    ASSERT_EQ(german.size(), english.size());
    for (int i = 0; i < german.size(); ++i) {
        // These two headers read the same in both languages, so they are the only ones allowed to
        // stay unchanged.
        if (english[i] == QStringLiteral("ICONS") || english[i] == QStringLiteral("PRESETS"))
            EXPECT_EQ(german[i], english[i]);
        else
            EXPECT_NE(german[i], english[i]) << english[i].toStdString();
    }
    // Language names are shown in the current language, so in German the English entry reads
    // "Englisch".
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Deutsch"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Englisch"));
    emit picker->activated(0);
    EXPECT_EQ(prefs().languageCode, "auto");
}

// The catalogue marks emphasis with "**": the words are bold, the markers are not shown, and a
// screen reader reads the words alone.
TEST_F(SettingsTabTest, EmphasisedWordsAreBoldWithoutTheirMarkersInEveryLanguage) {
    // For every selectable language, the auto-relief note's catalogue text must contain exactly
    // one pair of "**" markers. Splitting on them gives three parts, of which the middle part is
    // the emphasised one.
    make();
    auto* note = find("memoryGroup")->findChild<QLabel*>(QStringLiteral("note"));
    ASSERT_NE(note, nullptr);
    for (Language language : Localization::selectable()) {
        SCOPED_TRACE(std::string(Localization::rawValue(language)));
        coordinator->preferences.modify([&](P& p) { p.languageCode = std::string(Localization::rawValue(language)); });
        env.settle();
        const QString written =
            QString::fromStdString(Localization::shared().string(L10n::Key::settings_autoReliefBody));
        const QStringList parts = written.split(QStringLiteral("**"));
        ASSERT_EQ(parts.size(), 3) << written.toStdString();
        QTextDocument shown;
        // The label's rich text is parsed back into a document, so the check covers what is
        // displayed, not how the markup is written.
        shown.setHtml(note->text());
        EXPECT_EQ(shown.toPlainText(), parts.join(QString()));
        QString bold;
        // Collects the text of every run whose weight is at least bold; that text must be exactly
        // the middle part.
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().fontWeight() >= QFont::Bold) bold += it.fragment().text();
        EXPECT_EQ(bold, parts[1]);
        // The accessible name is the plain sentence, so a screen reader never reads the markers
        // aloud.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(note)->text(QAccessible::Name), parts.join(QString()));
    }
}

// The login item is swapped in before make(), so the coordinator is built with it. Its refusal
// arrives only once the test releases it.
TEST_F(SettingsTabTest, LaunchAtLoginRefusedShowsTheErrorAndSpringsBack) {
    auto refusing = std::make_unique<RefusingLoginItem>();
    RefusingLoginItem* item = refusing.get();
    env.platform->loginItem = std::move(refusing);
    make();
    putInPopover();
    auto* toggle = pageInPopover->findChild<ToggleSwitch*>(QStringLiteral("launchAtLoginSwitch"));
    auto* error = pageInPopover->findChild<QLabel*>(QStringLiteral("launchAtLoginError"));
    EXPECT_FALSE(error->isVisible());
    // The click returns while registerItem is still waiting, so the switch shows what was asked
    // for and no error is shown yet.
    click(toggle);
    pageInPopover->refresh();
    EXPECT_TRUE(toggle->isChecked()) << "what was asked, while the entry is written";
    EXPECT_FALSE(pageInPopover->loginItemErrorVisible());
    // Releasing the promise lets registerItem throw. flush() waits for the login item's pending
    // work, and settle delivers the result to the page.
    item->answering.set_value();
    coordinator->loginItem().flush();
    env.settle();
    // After the refusal, the switch and the stored setting go back to off, and an alert shows the
    // thrown message.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(prefs().launchAtLogin);
    EXPECT_TRUE(pageInPopover->loginItemErrorVisible());
    auto* alert = pageInPopover->loginItemAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't update Launch at login"));
    EXPECT_EQ(alert->text(), QStringLiteral("The autostart folder is not writable."));
    EXPECT_EQ(error->text(), QStringLiteral("The autostart folder is not writable."));
    // Dismissing the alert ends loginItemErrorVisible(), but the red error line under the switch
    // stays. It only shows once the popover is open again, because the alert hid the popover.
    QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
    env.settle();
    EXPECT_FALSE(pageInPopover->loginItemErrorVisible());
    popover->show();
    env.settle();
    EXPECT_TRUE(error->isVisible()) << "the red line stays until a toggle succeeds";
}

// The storage warning sits above the first section for as long as the store reports a problem, and
// it goes away once the problem is cleared.
TEST_F(SettingsTabTest, SettingsThatCannotBeSavedAreSaidAtTheTopOnlyWhileSo) {
    make();
    auto* headline = find<QLabel>("storageProblem");
    auto* reason = find<QLabel>("storageProblemReason");
    EXPECT_FALSE(headline->isVisibleTo(page.get()));

    // refresh() reads storageProblem() again; setting the field alone changes nothing on screen.
    defaults->problem = kUnreadable;
    page->refresh();
    ASSERT_TRUE(headline->isVisibleTo(page.get()));
    EXPECT_EQ(headline->text().toStdString(), "Settings cannot be saved. Changes last only until Vantorel quits.");
    EXPECT_EQ(reason->text().toStdString(), kUnreadable);
    // The bottom of the reason label must be above the top of the compact group, which is the
    // first section.
    const int compactTop = find<QWidget>("compactGroup")->mapTo(page.get(), QPoint(0, 0)).y();
    EXPECT_LT(reason->mapTo(page.get(), QPoint(0, reason->height())).y(), compactTop) << "above every section";

    // The sentence follows the language; the reason is the system's text with the path, as it stands.
    coordinator->preferences.modify([](P& p) { p.languageCode = "de"; });
    page->refresh();
    EXPECT_EQ(headline->text().toStdString(),
              "Einstellungen k\u00F6nnen nicht gespeichert werden. \u00C4nderungen gelten nur, bis Vantorel beendet "
              "wird.");
    EXPECT_EQ(reason->text().toStdString(), kUnreadable);

    // A write that succeeds again clears the problem, and the line goes.
    defaults->problem.reset();
    page->refresh();
    EXPECT_FALSE(headline->isVisibleTo(page.get()));
}

// A wheel turn over any control of the page (slider, combo box, segmented control) scrolls the
// page and changes nothing: the stored preferences stay byte for byte.
TEST_F(SettingsTabTest, AWheelTurnOverAnyControlScrollsThePageAndChangesNothing) {
    // Every slider, combo box and segmented control on the page must pass a wheel turn on to the
    // scroll area: the page scrolls, and no stored byte, preference, save or language changes.
    make();
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    std::vector<QWidget*> controls;
    int sliders = 0, combos = 0, segmented = 0;
    for (auto* w : page->findChildren<QSlider*>()) controls.push_back(w), ++sliders;
    for (auto* w : page->findChildren<QComboBox*>()) controls.push_back(w), ++combos;
    for (auto* w : page->findChildren<SegmentedControl*>()) controls.push_back(w), ++segmented;
    ASSERT_GT(sliders, 0);
    ASSERT_GT(combos, 0);
    ASSERT_GT(segmented, 0);
    // A fan threshold is set and saved before the snapshot, so later changes are compared against
    // a known value.
    coordinator->preferences.modify([](P& p) { p.alertFanRPM = 4500; });
    env.settle();
    // The stored preferences as dumped JSON, or an empty string when nothing has been stored under
    // the key.
    auto stored = [&] {
        auto v = defaults->inner.value(std::string(P::kStorageKey));
        return v ? v->dump() : std::string();
    };
    const std::string before = stored();
    const P prefsBefore = prefs();
    const int savesBefore = defaults->saves;
    int turned = 0;
    for (QWidget* c : controls) {
        // Controls hidden inside the page, for example behind a disabled option, are skipped; at
        // least three visible ones must still be turned.
        if (!c->isVisibleTo(page.get())) continue;
        SCOPED_TRACE(c->metaObject()->className() + std::string(" ") + c->objectName().toStdString());
        // The control is scrolled into view first. The wheel then goes down unless the page is
        // already at the bottom, so the bar always has room to move in the chosen direction.
        scroll->ensureWidgetVisible(c);
        env.settle();
        const int at = bar->value();
        const bool down = at < bar->maximum();
        // As the window system delivers it: to the control, then to its parents until one takes it.
        const QPointF global = c->mapToGlobal(QRectF(c->rect()).center());
        // Delivered the way the window system delivers it: first to the control, then to each
        // parent in turn, stopping at the first widget that accepts it or at the window.
        for (QWidget* w = c; w; w = w->parentWidget()) {
            // A delta of ±120 is one wheel notch, and a negative delta scrolls down.
            QWheelEvent wheel(w->mapFromGlobal(global), global, QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            if ((QApplication::sendEvent(w, &wheel) && wheel.isAccepted()) || w->isWindow()) break;
        }
        env.settle();
        EXPECT_TRUE(down ? bar->value() > at : bar->value() < at) << at << " -> " << bar->value();
        // A control that took focus from the wheel would start taking later wheel turns for
        // itself, so WheelFocus must not be set.
        EXPECT_NE(c->focusPolicy(), Qt::WheelFocus);
        ++turned;
    }
    EXPECT_GE(turned, 3);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(prefs(), prefsBefore);
    EXPECT_EQ(defaults->saves, savesBefore);
    EXPECT_EQ(Localization::shared().effective().value(), Language::en);
}

// Escape reaches what is on top, as a key from the window system does: a drop-down list or a
// menu open in the popover closes alone and the page keeps what it showed; the next Escape
// closes the popover.
TEST_F(SettingsTabTest, EscapeClosesTheOpenListFirstAndThenThePopover) {
    // Three things that open on top of the popover: the language list, an icon list, and a plain
    // menu deleted on close. In each case the first Escape closes only that thing and writes
    // nothing; the second Escape closes the popover.
    make();
    const std::function<QWidget*(SettingsTab&)> openers[] = {
        [](SettingsTab& tab) {
            tab.findChild<QComboBox*>(QStringLiteral("languagePicker"))->showPopup();
            return QApplication::activePopupWidget();
        },
        [](SettingsTab& tab) {
            tab.findChild<QComboBox*>(QStringLiteral("iconCPU"))->showPopup();
            return QApplication::activePopupWidget();
        },
        [](SettingsTab& tab) {
            // WA_DeleteOnClose deletes the menu once Escape closes it. The QPointer below becomes
            // null when that happens, so the check afterwards allows either a null or a hidden
            // list.
            auto* menu = new QMenu(&tab);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(QStringLiteral("One"));
            menu->popup(tab.mapToGlobal(QPoint(20, 20)));
            return static_cast<QWidget*>(menu);
        },
    };
    for (std::size_t i = 0; i < std::size(openers); ++i) {
        SCOPED_TRACE(i);
        // A fresh popover for each opener, because the previous round ended with its popover
        // closed.
        putInPopover();
        const std::string before = defaults->inner.value(std::string(P::kStorageKey)).value_or(nullptr).dump();
        QPointer<QWidget> list = openers[i](*pageInPopover);
        env.settle();
        ASSERT_TRUE(list && list->isVisible());
        ASSERT_NE(list.data(), popover.get());
        // The key goes to the window on top, where the X server sends it while the list grabs.
        QTest::keyClick(list->windowHandle(), Qt::Key_Escape);
        env.settle();
        EXPECT_TRUE(!list || !list->isVisible());
        EXPECT_TRUE(popover->isVisible()) << "the first Escape closes only the list";
        EXPECT_EQ(defaults->inner.value(std::string(P::kStorageKey)).value_or(nullptr).dump(), before);
        QTest::keyClick(popover->windowHandle(), Qt::Key_Escape);
        env.settle();
        EXPECT_FALSE(popover->isVisible());
    }
}

TEST_F(SettingsTabTest, ExportWritesTheHistoryAtomicallyAndReplacesOnlyAfterConfirming) {
    make();
    putInPopover();
    // Files go to a folder in the build tree, emptied first, so "nothing written" and "no
    // temporary left" can be checked by listing it.
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-export-test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto* button = pageInPopover->findChild<QPushButton*>(QStringLiteral("exportButton"));

    click(button);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
              QStringLiteral("Vantorel-History.csv"));
    // It starts in the home folder, not in the program's working folder.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
    dialog->reject();
    env.settle();
    EXPECT_TRUE(fs::is_empty(dir)) << "cancelled: nothing written";

    const fs::path target = dir / "Vantorel-History.csv";
    // One export through the dialog into dir, with the question about replacing an existing file
    // answered yes or no.
    auto exportTo = [&](bool confirm) {
        popover->show();
        env.settle();
        click(button);
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->setDirectory(QString::fromStdString(dir.string()));
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Vantorel-History.csv"));
        // The question whether to replace an existing file runs its own loop.
        QTimer::singleShot(0, [confirm] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // Queued through the meta-object system, so accept() runs from settle(), inside the event
        // loop, the way a click would.
        QMetaObject::invokeMethod(d, "accept");
        env.settle();
        // If the dialog is still up, for example after a "no", it is cancelled, so the next round
        // starts with no modal dialog.
        if (auto* still = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) still->reject();
        env.settle();
    };
    exportTo(true);
    // The file is written off the GUI thread; finishExports() waits until the write is done, so
    // the file can be checked.
    coordinator->finishExports();
    ASSERT_TRUE(fs::exists(target));
    // The next export starts in the folder of the last one.
    popover->show();
    env.settle();
    click(button);
    auto* again = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->directory().absolutePath(), QDir(QString::fromStdString(dir.string())).absolutePath());
    again->reject();
    env.settle();
    const std::string csv = coordinator->exportHistoryCSV();
    auto read = [&] {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(), csv);
    { std::ofstream(target, std::ios::binary) << "keep me"; }
    exportTo(false);
    coordinator->finishExports();
    EXPECT_EQ(read(), "keep me") << "not confirmed: the file stays";
    exportTo(true);
    coordinator->finishExports();
    EXPECT_EQ(read(), csv);
    // The folder must hold only the exported file; a temporary written beside it and then renamed
    // would show up here as a second entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";

    // The file is written on the export's own thread; the outcome comes back on the main
    // thread, a failure with its reason (here a folder that cannot be made: a file is in its way).
    std::optional<std::error_code> outcome;
    // target is a regular file, so the folder target/x.csv would need cannot be created, and the
    // write must fail.
    coordinator->writeHistoryCSV(target / "x.csv", [&](std::error_code e) { outcome = e; });
    coordinator->finishExports();
    // finishExports() only waits for the writer. The callback is posted to the main thread, so it
    // has not run until settle().
    EXPECT_FALSE(outcome) << "not told on the writer's thread";
    env.settle();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_FALSE(outcome->message().empty());
    EXPECT_EQ(read(), csv);
    fs::remove_all(dir);
}

// A file whose open() waits until this holder lets go: a write lease taken by a child process
// that ignores the kernel's call to give it up, as a file on a hung mount or /proc/kmsg would
// hold a reader. Any other process's open waits for the holder (at most the kernel's lease-break
// time); `release()` lets it go at once.
class HeldFile {
  public:
    // The file is written before the child takes the lease. Two pipes carry the handshake: ready
    // returns one byte saying whether the lease was taken, and release being closed by the parent
    // is the child's signal to exit. If a pipe cannot be made, nothing is forked and held() is
    // false.
    explicit HeldFile(const fs::path& file) {
        std::ofstream(file) << "held";
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The child ignores SIGIO, the signal that tells a lease holder that another process wants
        // the file. It therefore never gives the lease up, and other opens wait until the kernel
        // breaks the lease or the child exits.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            ::signal(SIGIO, SIG_IGN);
            const int fd = ::open(file.c_str(), O_RDONLY);
            // 'y' only when both the open and the write lease succeed. Some file systems refuse
            // leases, and the test is then skipped.
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
            char byte;
            // Blocks until the parent closes its end of release, which makes read return 0.
            // Exiting then drops the descriptor and the lease with it.
            while (::read(release[0], &byte, 1) > 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent keeps only the write end of release and closes the child's ends. If the child
        // dies before answering, read on ready returns 0, and held_ stays false.
        release_ = release[1];
        char ok = 'n';
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    // Releasing first lets the child exit, so waiting for it cannot block.
    ~HeldFile() {
        release();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }
    // std::exchange clears release_ before the close, so a second call, such as from the
    // destructor after the test or the watch has released, does nothing.
    void release() {
        if (release_ >= 0) ::close(std::exchange(release_, -1));
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// How long the GUI thread went without answering while it is watched: a thread of its own asks
// it every 20 ms; a question not answered within 3 s counts as held, and then the held file is
// let go, so that a failing run ends rather than waiting for the kernel.
class GuiThreadWatch {
  public:
    // The thread starts in the initializer list. thread_ is declared after stop_ and held_, so
    // both atomics already exist when the thread first reads them.
    explicit GuiThreadWatch(HeldFile& file)
        : thread_([this, &file] {
              while (!stop_) {
                  // The flag is shared, so a reply that runs after this round has timed out still
                  // writes to a live object.
                  auto answered = std::make_shared<std::atomic<bool>>(false);
                  // Posted from this thread to the application object, so the lambda can only run
                  // once the GUI thread gets back to its event loop.
                  QMetaObject::invokeMethod(qApp, [answered] { *answered = true; });
                  // The wait also ends when stop_ is set, so the destructor never has to wait out
                  // a full three seconds.
                  if (!testing::waitFor([&] { return answered->load() || stop_.load(); }, std::chrono::seconds(3))) {
                      held_ = true;
                      // Once the GUI thread is seen to be stuck, the file is released so that the
                      // stuck open completes and the test can report the failure instead of
                      // hanging.
                      file.release();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // Stops and joins the thread before the HeldFile it refers to goes away, since it is declared
    // after that file in the test.
    ~GuiThreadWatch() {
        stop_ = true;
        thread_.join();
    }
    bool wasHeld() const { return held_; }

  private:
    std::atomic<bool> stop_{false}, held_{false};
    std::thread thread_;
};

// The export's Save As over a folder with a FIFO no one writes to and a file whose open waits
// (both block any reader): typing the folder into the name field goes there, the list shows
// its files with their kinds, named from their names alone (a FIFO is no file it lists), and
// the GUI thread answers throughout.
// The toolkit's own icon provider reads such a file on the GUI thread and waits with it.
TEST_F(SettingsTabTest, TheSaveAsListsFilesThatBlockAReaderWithoutWaitingForThem) {
    // The folder holds a FIFO nobody writes to, an ordinary CSV file, and kmsg, whose open blocks
    // while the lease is held. The test then checks that the dialog lists them, with their kinds,
    // while the GUI thread keeps responding.
    make();
    putInPopover();
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-export-blocking";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::ofstream(dir / "notes.csv") << "a,b\n";
    HeldFile held(dir / "kmsg");
    // A file system that refuses leases cannot produce a file whose open blocks, so the case
    // cannot be set up.
    if (!held.held()) GTEST_SKIP() << "this file system takes no lease";
    GuiThreadWatch watch(held);

    click(pageInPopover->findChild<QPushButton*>(QStringLiteral("exportButton")));
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // The detail view has a column for each file's kind, so the model is asked for each type.
    dialog->setViewMode(QFileDialog::Detail);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // Every entry is named and read for its kind, also those the CSV filter hides: here they
    // show, greyed, so that the test can see their kinds.
    model->setNameFilterDisables(true);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->selectAll();
    // Typing a folder path ending in '/' and pressing Return moves the dialog into that folder,
    // the same way a user would navigate.
    testing::typeText(name, QString::fromStdString(dir.string() + "/"));
    QTest::keyClick(name, Qt::Key_Return);
    const QString folder = QString::fromStdString(dir.string());
    auto kindOf = [&](const char* file) { return model->type(model->index(folder + "/" + file)); };
    // Waits up to 10 s, processing events for up to 20 ms per round, until the dialog is in the
    // folder and both files have a kind.
    const bool listed = testing::waitFor(
        [&] {
            return dialog->directory().absolutePath() == folder && !kindOf("kmsg").isEmpty() &&
                   !kindOf("notes.csv").isEmpty();
        },
        std::chrono::seconds(10), [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    EXPECT_FALSE(watch.wasHeld()) << "the GUI thread waited for a file in the list";
    EXPECT_TRUE(listed) << "not listed: " << dialog->directory().absolutePath().toStdString();
    const QMimeDatabase kinds;
    // The expected kind comes from the extension alone, so getting it never requires opening the
    // file.
    EXPECT_EQ(kindOf("notes.csv"),
              kinds.mimeTypeForFile(QStringLiteral("notes.csv"), QMimeDatabase::MatchExtension).comment());
    EXPECT_EQ(kindOf("kmsg"), kinds.mimeTypeForFile(QStringLiteral("kmsg"), QMimeDatabase::MatchExtension).comment());
    EXPECT_FALSE(model->fileIcon(model->index(folder + "/kmsg")).isNull());
    dialog->reject();
    env.settle();
    // Released here so the child exits, and the folder can be removed without waiting for the
    // kernel to break the lease.
    held.release();
    fs::remove_all(dir);
}

// Each dialog opened from the popover, by keys: the popover steps aside while it (and any
// dialog it opens) is up, and once it has gone the popover is back with the keyboard on the
// control that opened it. The export's Save As taken by Return has written its file by then.
TEST_F(SettingsTabTest, EveryDialogOpenedFromThePopoverGivesTheKeyboardBackToItsOpener) {
    // For each case, focus is placed on the opener, a dialog is opened and then closed by keys.
    // While the dialog is up the popover must be hidden, and afterwards it must be back with focus
    // on the opener.
    make();
    putInPopover();
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-dialog-focus";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A local instance, so the update-check answer can be shown without a real check.
    UpdateCheckDialog updateCheck;
    // The active modal dialog if there is one; otherwise the first visible top-level window of
    // Dialog type, which covers non-modal dialogs such as About.
    const auto shownDialog = [&]() -> QWidget* {
        if (QWidget* modal = QApplication::activeModalWidget()) return modal;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowType() == Qt::Dialog) return w;
        return nullptr;
    };
    const auto key = [&](QWidget* to, Qt::Key k) {
        QTest::keyClick(to, k);
        env.settle();
    };
    // Replaces the name field's text with the full path and presses Return, as a user accepting
    // the Save As would.
    const auto typeName = [&](QWidget* dialog, const fs::path& file) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->selectAll();
        testing::typeText(name, QString::fromStdString(file.string()));
        key(name, Qt::Key_Return);
    };
    struct Case {
        const char* what;
        const char* opener;
        std::function<void(QWidget* opener)> open;
        // Closes the dialog on screen as a user does, by keys.
        std::function<void(QWidget* dialog)> close;
    };
    // The last two cases open their dialog from outside the page; their opener only marks where
    // the focus was, which is where it must return.
    const Case cases[] = {
        {"About, then OK", "aboutButton", [&](QWidget* o) { key(o, Qt::Key_Space); },
         [&](QWidget* d) { key(d, Qt::Key_Return); }},
        {"a colour, then Escape", "colorSwatch0", [&](QWidget* o) { key(o, Qt::Key_Space); },
         [&](QWidget* d) { key(d, Qt::Key_Escape); }},
        {"Save As, then Return", "exportButton", [&](QWidget* o) { key(o, Qt::Key_Space); },
         [&](QWidget* d) {
             // Return accepts the file. finishExports() waits for the write, so the file check
             // after the loop finds history.csv.
             typeName(d, dir / "history.csv");
             coordinator->finishExports();
             env.settle();
         }},
        {"Save As into a folder that is not there, its error, then Escape", "exportButton",
         [&](QWidget* o) { key(o, Qt::Key_Space); },
         [&](QWidget* d) {
             typeName(d, dir / "gone" / "history.csv");
             // The folder error is a child message box of the Save As. Return closes only that
             // box; the Save As, still open, keeps the popover hidden until Escape.
             auto* box = d->findChild<QMessageBox*>(QStringLiteral("folderNotFound"));
             ASSERT_NE(box, nullptr);
             ASSERT_TRUE(box->isVisible());
             key(box, Qt::Key_Return);
             EXPECT_FALSE(popover->isVisible()) << "the Save As is still up";
             key(d, Qt::Key_Escape);
         }},
        {"the update check's answer, then OK", "launchAtLoginSwitch",
         [&](QWidget*) {
             updateCheck.showCheckResult("Vantorel is up to date", "No newer version was found.");
             env.settle();
         },
         [&](QWidget* d) { key(d, Qt::Key_Return); }},
        {"About from the strip's menu, then Escape", "compactSwitch",
         [&](QWidget*) {
             AboutDialog::present();
             env.settle();
         },
         [&](QWidget* d) { key(d, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* opener = pageInPopover->findChild<QWidget*>(QString::fromLatin1(c.opener));
        ASSERT_NE(opener, nullptr);
        // The popover is made the active window first, so setFocus actually gives the opener the
        // application's focus.
        QApplication::setActiveWindow(popover.get());
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), opener);
        c.open(opener);
        QWidget* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(popover->isVisible()) << "a dialog under a popover kept on top could not be seen";
        // Keys are sent straight to the dialog widget, which only acts on them while its window is
        // active, just as it would be on screen.
        QApplication::setActiveWindow(dialog);
        c.close(dialog);
        EXPECT_EQ(shownDialog(), nullptr);
        EXPECT_TRUE(popover->isVisible());
        // The popover's own focus widget and the application's both have to be the opener: being
        // back only inside the popover is not enough.
        EXPECT_EQ(popover->focusWidget(), opener);
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "history.csv"));
    EXPECT_FALSE(fs::exists(dir / "gone"));

    // Closed meanwhile (the strip's menu opened the dashboard), it does not come back.
    QApplication::setActiveWindow(popover.get());
    AboutDialog::present();
    env.settle();
    ASSERT_FALSE(popover->isVisible());
    popover->performClose();
    key(shownDialog(), Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    fs::remove_all(dir);
}

// A file in a folder that does not exist is an error the Save As shows, staying open, as file
// dialogs do; no folder of the chain is made, neither by the dialog nor by the export's writer.
// The path is typed with a letter beyond ASCII, as a person's folder may have.
TEST_F(SettingsTabTest, TheSaveAsRefusesAFolderThatIsNotThereAndTheExportMakesNone) {
    // Typing a file under two folders that do not exist brings up the folder error inside the
    // dialog and does not select a file. Cancelling afterwards leaves the export folder empty.
    make();
    putInPopover();
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-export-missing";
    fs::remove_all(dir);
    fs::create_directories(dir);
    click(pageInPopover->findChild<QPushButton*>(QStringLiteral("exportButton")));
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Counts fileSelected, which is emitted only when a name is accepted; it must stay at zero.
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->selectAll();
    // The path includes a non-ASCII letter, so the round trip from std::filesystem to QString and
    // back is tested with one.
    testing::typeText(name, QString::fromStdString((dir / "new" / "chaîne" / "history.csv").string()));
    QTest::keyClick(name, Qt::Key_Return);
    env.settle();
    auto* box = dialog->findChild<QMessageBox*>(QStringLiteral("folderNotFound"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The error names the folder that is not there, "new/chaîne", not the file.
    EXPECT_TRUE(box->text().contains(QString::fromStdString((dir / "new" / "chaîne").string())))
        << box->text().toStdString();
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for another name";
    EXPECT_EQ(chosen.count(), 0);
    // OK dismisses the error and the Save As stays open for another name.
    box->button(QMessageBox::Ok)->click();
    env.settle();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    env.settle();
    coordinator->finishExports();
    EXPECT_TRUE(fs::is_empty(dir));

    // The writer, asked for such a file all the same, tells that the folder is not there.
    std::optional<std::error_code> outcome;
    // Asked directly, the writer reports ENOENT and creates no folder on its own.
    coordinator->writeHistoryCSV(dir / "new" / "history.csv", [&](std::error_code e) { outcome = e; });
    coordinator->finishExports();
    env.settle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::make_error_code(std::errc::no_such_file_or_directory)) << outcome->message();
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// A name that holds a FIFO or a device node is no file to replace: the Save As says so in its
// own words and stays open for another name, and nothing under the name changes. The writer
// refuses it all the same: asked directly, and when the name changed hands after the user
// confirmed replacing the file that was there, which is then said in the same words.
TEST_F(SettingsTabTest, TheExportReplacesNothingButARegularFileOfTheUsersOwn) {
    // A FIFO, and when running as root a character device, each under a .csv name. The dialog must
    // refuse each name with its own message, and the writer, when asked directly, must return
    // notARegularFile.
    make();
    putInPopover();
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-export-special";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
    std::vector<std::string> names{"pipe.csv"};
    // A device node only root may make; /dev/null's numbers, never opened here.
    if (::geteuid() == 0 && ::mknod((dir / "null.csv").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        names.push_back("null.csv");
    // Name, file type and device number of each entry, read with lstat so nothing is opened or
    // followed. Comparing these before and after shows that nothing was replaced or added.
    auto kinds = [&] {
        std::map<std::string, std::pair<mode_t, dev_t>> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            out[e.path().filename().string()] = {st.st_mode, st.st_rdev};
        }
        return out;
    };
    const auto before = kinds();
    auto* button = pageInPopover->findChild<QPushButton*>(QStringLiteral("exportButton"));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString((dir / name).string());
        popover->show();
        env.settle();
        click(button);
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->selectAll();
        testing::typeText(edit, path);
        QTest::keyClick(edit, Qt::Key_Return);
        env.settle();
        // The refusal is a message box inside the dialog. No replace question is asked and no
        // export starts.
        auto* box = dialog->findChild<QMessageBox*>(QStringLiteral("cannotReplace"));
        ASSERT_NE(box, nullptr) << "no question whether to replace it, and no export";
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), QStringLiteral("%1 cannot be replaced: it is not a regular file of your own. Choose "
                                              "another name.")
                                   .arg(path));
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for another name";
        EXPECT_EQ(chosen.count(), 0);
        box->button(QMessageBox::Ok)->click();
        env.settle();
        dialog->reject();
        env.settle();
        coordinator->finishExports();

        // The same name given straight to the writer is refused with the dedicated error code.
        std::optional<std::error_code> outcome;
        coordinator->writeHistoryCSV(dir / name, [&](std::error_code e) { outcome = e; });
        coordinator->finishExports();
        env.settle();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, WriteRefusal::notARegularFile) << outcome->message();
    }
    EXPECT_EQ(kinds(), before) << "nothing replaced, nothing left beside";

    // The file the user agreed to replace is a FIFO by the time the export writes.
    const fs::path swapped = dir / "history.csv";
    std::ofstream(swapped) << "keep me";
    popover->show();
    env.settle();
    click(button);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(swapped.string()));
    // Runs inside the replace question's modal loop: the confirmed regular file is swapped for a
    // FIFO, then Yes is clicked, so the writer finds the FIFO when it writes.
    QTimer::singleShot(0, [&] {
        auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        fs::remove(swapped);
        ::mkfifo(swapped.c_str(), 0644);
        if (question) question->button(QMessageBox::Yes)->click();
    });
    QMetaObject::invokeMethod(dialog, "accept");
    env.settle();
    coordinator->finishExports();
    env.settle();
    // This refusal comes after the dialog has closed, so its box is a top-level window named
    // cannotReplace instead of a child of the dialog.
    QMessageBox* told = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("cannotReplace") && w->isVisible()) told = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(told, nullptr) << "the refused export is told";
    EXPECT_EQ(told->windowTitle(), QStringLiteral("Export failed"));
    const QString said = told->text();
    EXPECT_TRUE(said.startsWith(QString::fromStdString(swapped.string()) + QStringLiteral(" cannot be replaced")))
        << said.toStdString();
    told->button(QMessageBox::Ok)->click();
    env.settle();
    // The FIFO is left in place, and the folder holds one entry more than before: history.csv and
    // nothing else.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(swapped)));
    EXPECT_EQ(kinds().size(), before.size() + 1) << "no temporary left";
    fs::remove_all(dir);
}

TEST_F(SettingsTabTest, AboutShowsVersionBuildAndUpdateControls) {
    // The page is rebuilt over the shared updater's controller, so the version row and the update
    // controls appear. The About dialog opens from the popover with its fixed labels.
    auto& updater = UpdaterService::shared(env.rt, *env.platform);
    make();
    page = std::make_unique<SettingsTab>(*coordinator, &updater.controller());
    page->show();
    env.settle();
    EXPECT_EQ(find<QLabel>("versionValue")->text().toStdString(), SettingsTab::appVersion());
    EXPECT_NE(SettingsTab::appVersion(), "");
    auto* automatic = find<ToggleSwitch>("autoUpdateSwitch");
    // The switch shows the controller's setting, and a click changes the controller's setting
    // directly.
    EXPECT_EQ(automatic->isChecked(), updater.controller().automaticallyChecksForUpdates().value());
    const bool before = automatic->isChecked();
    click(automatic);
    EXPECT_EQ(updater.controller().automaticallyChecksForUpdates().value(), !before);
    EXPECT_TRUE(find<QPushButton>("checkUpdatesButton")->isEnabled());

    putInPopover();
    click(pageInPopover->findChild<QPushButton*>(QStringLiteral("aboutButton")));
    AboutDialog* about = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<AboutDialog*>(w); a && a->isVisible()) about = a;
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutName"))->text(), QStringLiteral("Vantorel"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(), AboutDialog::versionLine());
    EXPECT_FALSE(about->findChild<QLabel*>(QStringLiteral("aboutDescription"))->text().isEmpty());
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutLicence"))->text(), QStringLiteral("Licence: MIT"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutCopyright"))->text(),
              QStringLiteral("Copyright the Vantorel developers"));
    // Everything built over the updater's controller is destroyed and settled before
    // releaseShared(), so nothing is left referring to the controller after it goes.
    about->close();
    page.reset();
    pageInPopover = nullptr;
    popover.reset();
    env.settle();
    UpdaterService::releaseShared();
}

TEST_F(SettingsTabTest, TheMiniWidgetSwitchAndTheContextMenuStayInStep) {
    // Stored before the controller is built, so it starts with the first-run language already
    // done.
    P stored;
    stored.hasCompletedFirstRunLanguage = true;
    stored.save(*env.platform->defaults);
    // The full controller builds its own coordinator and mini widget. The tab uses that
    // coordinator, so the switch and the controller's toggle act on the same setting.
    auto controller = std::make_unique<MenuBarController>(env.rt, *env.platform, &Localization::shared());
    env.settle();
    {
        SettingsTab tab(controller->coordinator());
        tab.show();
        env.settle();
        auto* toggle = tab.findChild<ToggleSwitch*>(QStringLiteral("widgetSwitch"));
        // The switch opens the mini widget window.
        click(toggle);
        ASSERT_TRUE(controller->miniWidgetWindow().hasPanel());
        EXPECT_TRUE(controller->miniWidgetWindow().window()->isVisible());
        // The context menu's toggle closes the widget, and the page's switch follows it to off.
        controller->toggleMiniWidget();
        env.settle();
        EXPECT_FALSE(toggle->isChecked());
        const auto& mini = controller->miniWidgetWindow();
        // After closing there may be no panel at all, or a hidden one; either counts as closed.
        EXPECT_TRUE(!mini.hasPanel() || !mini.window()->isVisible());
    }
    // The scoped tab has been destroyed; the controller is then shut down and destroyed, with
    // settles in between so its queued work runs while it still exists.
    controller->prepareForTermination();
    env.settle();
    controller.reset();
    env.settle();
}

// Every section in the popover's and the dashboard's frame, in English and German, left as a
// picture in the build folder (settings-shots/). No one-line text may be cut short and nothing
// may be wider than the frame.
TEST_F(SettingsTabTest, EverySectionFitsItsFrameInEnglishAndGerman) {
    make();
    // Only the coordinator is needed; each surface builds its own settings page in the loop below.
    page.reset();
    // Every optional line shown, the one about settings that cannot be saved included.
    defaults->problem = kUnreadable;
    coordinator->preferences.modify([](P& p) {
        p.alertCPUEnabled = p.alertTempEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
        p.colorCPU = "#FF0000";
    });
    const fs::path dir = fs::path(VTL_BINARY_DIR) / "settings-shots";
    fs::create_directories(dir);
    using Kind = PopoverView::SurfaceKind;
    // Four frames: English and German, each in the popover and in the dashboard. The language is
    // stored first, so the view is built in it.
    for (Language language : {Language::en, Language::de})
        for (Kind kind : {Kind::popover, Kind::dashboard}) {
            coordinator->preferences.modify(
                [&](P& p) { p.languageCode = std::string(Localization::rawValue(language)); });
            PopoverView view(*coordinator, PopoverSection::settings, kind);
            view.show();
            env.settle();
            const std::string suffix = std::string(language == Language::en ? "en" : "de") + "-" +
                                       (kind == Kind::popover ? "popover" : "dashboard");
            // Each frame and each section is saved as a PNG in the build folder.
            ASSERT_TRUE(view.grab().save(QString::fromStdString((dir / ("frame-" + suffix + ".png")).string())));
            auto* scroll = view.sectionBody()->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            QWidget* content = scroll->widget();
            // The content's minimum width must fit the viewport, otherwise the frame would need
            // sideways scrolling.
            EXPECT_LE(content->minimumSizeHint().width(), scroll->viewport()->width()) << suffix;
            for (QWidget* block : content->findChildren<QWidget*>(QRegularExpression(QStringLiteral("Group$")))) {
                const std::string name = block->objectName().toStdString() + "-" + suffix;
                SCOPED_TRACE(name);
                ASSERT_TRUE(block->grab().save(QString::fromStdString((dir / (name + ".png")).string())));
                for (auto* label : block->findChildren<QLabel*>()) {
                    // Only visible single-line labels are checked: wrapped ones can grow in
                    // height, and empty ones have nothing to cut. The label's width must cover the
                    // text's full advance.
                    if (!label->isVisibleTo(block) || label->wordWrap() || label->text().isEmpty()) continue;
                    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                        << label->text().toStdString();
                }
                // Combo boxes and push buttons narrower than their minimum size hint would show
                // cut-off text.
                for (auto* combo : block->findChildren<QComboBox*>())
                    EXPECT_GE(combo->width(), combo->minimumSizeHint().width());
                for (auto* button : block->findChildren<QPushButton*>())
                    EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString();
            }
        }
}

}  // namespace
}  // namespace vtl

#include "Controllers/MenuBarController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "Views/AboutDialog.h"
#include "Views/MenuBarStripView.h"
#include "Views/PopoverView.h"
#include "Views/VTLTheme.h"
#include "platform/qt/FocusSettle.h"

namespace vtl {

namespace {

// The strip's menu is a popup of its own, which takes the keyboard while it is open, and the
// toolkit looks for a menu item's shortcut only in menus hung from a window: the menu answers
// its items' key equivalents itself.
class ContextMenu final : public QMenu {
  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QKeySequence pressed(event->keyCombination());
        for (QAction* action : actions()) {
            if (action->isEnabled() && !action->shortcut().isEmpty() &&
                action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                event->accept();
                close();
                action->trigger();
                return;
            }
        }
        QMenu::keyPressEvent(event);
    }
};

}  // namespace

MenuBarController::MenuBarController(Runtime& rt, Platform& platform, Localization* localization, QObject* parent)
    : QObject(parent),
      rt_(rt),
      platform_(platform),
      localization_(localization ? *localization : Localization::shared()),
      log_(rt.log.category("MenuBarController")) {
    qtTranslations_ = std::make_unique<QtOwnTranslations>(localization_);
    // The language picker first, then the coordinator with everything it owns.
    languagePickerWindow_ = std::make_unique<LanguagePickerWindowController>(localization_, rt.log);
    coordinator_ =
        localization ? makeMetricsCoordinator(rt, platform, *localization) : makeMetricsCoordinator(rt, platform);
    driver_ = std::make_unique<PollingModeDriver>(*coordinator_);
    // The windows exist as controllers only until first shown.
    dashboardWindow_ = std::make_unique<DashboardWindowController>(*coordinator_, *platform_.defaults);
    miniWidgetWindow_ = std::make_unique<MiniWidgetWindowController>(*coordinator_, rt_);
    statusItem_ = std::make_unique<StatusItem>();
    popover_ = std::make_unique<PopoverWindow>(kPopoverSize);
    // Dashboard visibility drives the polling mode.
    QPointer<MenuBarController> weak(this);
    dashboardWindow_->onVisibilityChange = [weak](bool visible) {
        if (weak) weak->driver_->dashboardVisibilityChanged(visible);
    };
    dashboardWindow_->onQuitRequested = [weak] {
        if (weak) weak->quitByKeys();
    };
    dashboardWindow_->homeArea = [weak] {
        return weak && weak->statusItem_ ? weak->statusItem_->availableRect() : QRect();
    };
    // The popover's content: the page frame on the overview; its detach button shows the
    // dashboard on the section shown at that moment and closes the popover.
    popover_->setContentView(new PopoverView(*coordinator_, PopoverSection::overview, PopoverView::SurfaceKind::popover,
                                             [weak](PopoverSection section) {
                                                 if (!weak) return;
                                                 weak->dashboardWindow_->show(section);
                                                 if (weak->popover_->isShown()) weak->popover_->performClose();
                                             }));
    // The menu's key equivalent quits from the popover too, and its menu opens by keys: without
    // a pointer or a screen reader the strip cannot be reached.
    auto* quitKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), popover_.get());
    connect(quitKeys, &QShortcut::activated, this, &MenuBarController::quitByKeys);
    connect(popover_.get(), &PopoverWindow::menuRequested, this, [this] { showContextMenu(*statusItem_); });
    configureStatusItem();
    // The first mode (the popover is closed), then the loop with its immediate first tick.
    driver_->applyInitial();
    coordinator_->start();
    observePreferences();
    observePopover();
    observePowerSource();
    presentLanguagePickerIfNeeded();
    statusItem_->show();
    log_.info("MenuBarController initialized");
}

MenuBarController::~MenuBarController() {
    // Subscriptions end before the objects they observe.
    sizer_.reset();
    powerObserver_.reset();
    preferencesCancellable_.reset();
    if (popover_) popover_->disconnect(this);
    delete openMenu_.data();
    popover_.reset();
    statusItem_.reset();
}

void MenuBarController::configureStatusItem() {
    StatusItem* button = statusItem_.get();
    if (!button) {
        log_.error("Status item has no button \u2014 cannot configure status item");
        return;
    }
    connect(button, &StatusItem::clicked, this, [this] { handleStatusItemClick(statusItem_->currentClick()); });
    // An open popover hangs under the item wherever the desktop moves it: where the item was
    // asked to go, and where the window manager put it once it says so.
    connect(button, &StatusItem::placed, this, [this] {
        if (popover_ && (popover_->isShown() || popover_->awaitsDialog()))
            popover_->place(statusItem_->geometry(), statusItem_->availableRect());
        // The mini widget keeps clear of the strip: the rows the strip takes at the top of its
        // monitor's free area, as the item places itself.
        const QRect free = statusItem_->availableRect();
        if (!free.isEmpty())
            miniWidgetWindow_->followStrip(QRect(free.left(), free.top(), free.width(), StatusItem::thickness()));
    });
    auto* strip = new MenuBarStripView(*coordinator_);
    button->setContentView(strip);
    stripHostingView_ = strip;

    StatusItemSizer::Host host;
    host.hasStrip = [this] { return statusItem_ != nullptr && stripHostingView_ != nullptr; };
    host.contentWidth = [this] { return stripHostingView_->contentWidth(); };
    host.popoverShown = [this] { return popover_ && popover_->isShown(); };
    host.apply = [this](double width) { applyStripWidth(width); };
    sizer_ = std::make_unique<StatusItemSizer>(*coordinator_, rt_.main, std::move(host), &rt_.clock);
    recalculateStripSize();
    sizer_->observeStripSizeSignals();
}

void MenuBarController::recalculateStripSize() {
    if (sizer_) sizer_->recalculateStripSize();
}

void MenuBarController::applyStripWidth(double width) {
    const int w = static_cast<int>(width);
    stripHostingView_->setFixedSize(w, StatusItem::thickness());
    statusItem_->setLength(w);
}

void MenuBarController::handleStatusItemClick(const std::optional<StatusItem::Click>& event) {
    if (event && (event->rightMouseUp || event->control)) {
        log_.debug("Status item clicked for its menu");
        showContextMenu(*statusItem_);
        return;
    }
    togglePopover(*statusItem_);
}

void MenuBarController::togglePopover(StatusItem& button) {
    if (popover_->isShown()) {
        popover_->dismiss();
        return;
    }
    popover_->showRelativeTo(button.screenRect(), button.availableRect());
    log_.debug("Popover opened");
}

QMenu* MenuBarController::buildContextMenu() {
    auto* menu = new ContextMenu;
    menu->setTitle(QStringLiteral("Vantorel Menu"));
    menu->setWindowTitle(QStringLiteral("Vantorel Menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const char* title, const QKeySequence& key, void (MenuBarController::*action)()) {
        QAction* a = menu->addAction(QString::fromUtf8(title));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, action);
    };
    add("About Vantorel", {}, &MenuBarController::showAbout);
    menu->addSeparator();
    add("Settings\u2026", QKeySequence(Qt::CTRL | Qt::Key_Comma), &MenuBarController::openSettings);
    add("Open Dashboard", {}, &MenuBarController::openDashboardWindow);
    menu->addSeparator();
    add("Refresh Now", QKeySequence(Qt::CTRL | Qt::Key_R), &MenuBarController::refreshNow);
    add(coordinator_->preferences.value().miniWidgetEnabled ? "Hide Mini Widget" : "Show Mini Widget", {},
        &MenuBarController::toggleMiniWidget);
    menu->addSeparator();
    add("Quit Vantorel", QKeySequence(Qt::CTRL | Qt::Key_Q), &MenuBarController::quit);
    return menu;
}

void MenuBarController::showContextMenu(StatusItem& button) {
    if (menuAwaitsFocus_) return;  // one menu for clicks made while it waits
    menuAwaitsFocus_ = true;
    QPointer<StatusItem> anchor(&button);
    whenFocusSettled(this, [this, anchor] {
        menuAwaitsFocus_ = false;
        if (!anchor) return;
        QMenu* menu = buildContextMenu();
        openMenu_ = menu;
        connect(menu, &QMenu::aboutToHide, this, [this] { log_.debug("Context menu closed"); });
        // Under the strip where the X server has it, as the popover is placed: the toolkit's
        // own idea of a dock's place may be stale (under openbox it is the screen's corner in
        // some runs, and stays so).
        const QRect strip = anchor->screenRect();
        menu->popup(QPoint(strip.left(), strip.bottom() + 1 + 4));
        log_.debug("Context menu opened");
    });
}

void MenuBarController::showPopover() {
    if (statusItem_ && !popover_->isShown()) togglePopover(*statusItem_);
}

void MenuBarController::reopen() {
    if (languagePickerWindow_->isPresented()) {
        languagePickerWindow_->bringForward();
        return;
    }
    showPopover();
}

void MenuBarController::showAbout() { AboutDialog::present(); }

void MenuBarController::openSettings() {
    if (!statusItem_) return;
    // The settings page, also when the popover is already open on another page.
    if (auto* view = qobject_cast<PopoverView*>(popover_->contentView())) view->select(PopoverSection::settings);
    if (!popover_->isShown()) togglePopover(*statusItem_);
}

void MenuBarController::openDashboardWindow() {
    dashboardWindow_->show(PopoverSection::overview);
    popover_->performClose();
}

void MenuBarController::refreshNow() {
    log_.debug("Refresh requested");
    // Runs on the main thread whatever the polling mode; the task finishes on its own.
    auto run = [](MetricsCoordinator* c) -> Task<void> {
        co_await c->refreshAll();
        co_await c->processes().refresh();
    };
    (void)run(coordinator_.get());
}

void MenuBarController::toggleMiniWidget() {
    coordinator_->preferences.modify([](DisplayPreferences& p) { p.miniWidgetEnabled = !p.miniWidgetEnabled; });
}

void MenuBarController::quit() {
    log_.info("User requested quit via context menu");
    prepareForTermination();
    emit terminateRequested();
}

void MenuBarController::quitByKeys() {
    log_.info("User requested quit with Ctrl+Q");
    prepareForTermination();
    emit terminateRequested();
}

void MenuBarController::prepareForTermination() {
    driver_->stop();
    miniWidgetWindow_->close();
    coordinator_->cancelRefreshTask();
    powerObserver_.reset();
}

void MenuBarController::observePreferences() {
    updateMiniWidgetVisibility(coordinator_->preferences.value().miniWidgetEnabled);
    QPointer<MenuBarController> weak(this);
    auto enabled =
        map<DisplayPreferences, bool>(Publisher<DisplayPreferences>([this](Publisher<DisplayPreferences>::Handler h) {
                                          return coordinator_->preferences.sink(std::move(h));
                                      }),
                                      [](const DisplayPreferences& p) { return p.miniWidgetEnabled; });
    preferencesCancellable_ = removeDuplicates(enabled).sink([weak](const bool& on) {
        if (weak) weak->updateMiniWidgetVisibility(on);
    });
}

void MenuBarController::updateMiniWidgetVisibility(bool enabled) {
    if (enabled)
        miniWidgetWindow_->show();
    else
        miniWidgetWindow_->close();
}

void MenuBarController::presentLanguagePickerIfNeeded() {
    const auto& prefs = coordinator_->preferences.value();
    if (prefs.hasCompletedFirstRunLanguage) return;
    const auto initial = Localization::languageFromRawValue(prefs.languageCode).value_or(Localization::Language::en);
    QPointer<MenuBarController> weak(this);
    languagePickerWindow_->present(initial, [weak](Localization::Language language) {
        if (!weak) return;
        auto& p = weak->coordinator_->preferences;
        p.modify([&](DisplayPreferences& v) { v.languageCode = std::string(Localization::rawValue(language)); });
        p.modify([](DisplayPreferences& v) { v.hasCompletedFirstRunLanguage = true; });
    });
}

void MenuBarController::observePopover() {
    connect(popover_.get(), &PopoverWindow::didShow, this, [this] { driver_->popoverDidShow(); });
    connect(popover_.get(), &PopoverWindow::didClose, this, [this] {
        log_.debug("Popover closed");  // however it closed: the strip, Escape, a click elsewhere
        driver_->popoverDidClose();
        if (sizer_) sizer_->popoverDidClose();
    });
}

void MenuBarController::observePowerSource() {
    if (!platform_.powerState) return;
    QPointer<MenuBarController> weak(this);
    Executor& main = rt_.main;
    powerObserver_ = platform_.powerState->observePowerStateChange([weak, &main] {
        main.post([weak] {
            if (weak && !weak->popover_->isShown()) weak->driver_->powerStateChanged();
        });
    });
}

}  // namespace vtl

#pragma once
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "Controllers/DashboardWindowController.h"
#include "Controllers/LanguagePickerWindowController.h"
#include "Controllers/MiniWidgetWindowController.h"
#include "Controllers/PollingModeDriver.h"
#include "Controllers/StatusItemSizer.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/MenuBarStripView.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "Views/QtOwnTranslations.h"
#include "platform/observe/Cancellable.h"
#include "platform/qt/PopoverWindow.h"
#include "platform/qt/StatusItem.h"

class QWidget;

namespace vtl {

// The application's user-facing root: builds the coordinator with everything it owns, owns the
// status item with its strip, the popover, the dashboard, the mini widget and the first-run
// language picker, answers clicks on the status item, offers the context menu, and drives the
// polling mode and the item's width.
class MenuBarController : public QObject {
    Q_OBJECT
  public:
    static constexpr QSize kPopoverSize{360, 540};

    // `localization` is the shared one unless a test passes its own.
    MenuBarController(Runtime& rt, Platform& platform, Localization* localization = nullptr, QObject* parent = nullptr);
    ~MenuBarController() override;

    MetricsCoordinator& coordinator() const { return *coordinator_; }
    StatusItem& statusItem() const { return *statusItem_; }
    PopoverWindow& popover() const { return *popover_; }
    DashboardWindowController& dashboardWindow() const { return *dashboardWindow_; }
    MiniWidgetWindowController& miniWidgetWindow() const { return *miniWidgetWindow_; }
    LanguagePickerWindowController& languagePickerWindow() const { return *languagePickerWindow_; }
    MenuBarStripView* stripHostingView() const { return stripHostingView_; }
    bool isDashboardVisible() const { return driver_->isDashboardVisible(); }
    const std::optional<double>& deferredStripWidth() const { return sizer_->deferredStripWidth(); }

    // The status item's action: a right click or a Control-click opens the context menu,
    // anything else toggles the popover. The Menu key and Shift+F10 in the popover open the
    // same menu where the focused control has none of its own.
    void handleStatusItemClick(const std::optional<StatusItem::Click>& event);
    // The context menu as it would open now (built anew on every call).
    QMenu* buildContextMenu();
    // The menu opened last, while it is open.
    QMenu* openContextMenu() const { return openMenu_; }

    // Shows the popover under the status item; an open one stays open.
    void showPopover();
    // A second start of the program: the first-run picker, while it asks, comes forward (the
    // popover opened beside it would take its activation); otherwise the popover opens.
    void reopen();

    void showAbout();
    void openSettings();
    void openDashboardWindow();
    void refreshNow();
    void toggleMiniWidget();
    void quit();
    // Ctrl+Q in the popover or the dashboard: the same quit as the menu's.
    void quitByKeys();
    // The program is about to quit (the quit item, a termination signal): the mini widget
    // closes, the loop ends, the power observer goes, and from now on nothing starts the loop
    // again, not even the popover or the dashboard closing on the way out.
    void prepareForTermination();

  signals:
    // Emitted by quit() after its own clean-up: the application should terminate.
    void terminateRequested();

  private:
    void configureStatusItem();
    void showContextMenu(StatusItem& button);
    void togglePopover(StatusItem& button);
    void observePreferences();
    void updateMiniWidgetVisibility(bool enabled);
    void presentLanguagePickerIfNeeded();
    void observePopover();
    void observePowerSource();
    void recalculateStripSize();
    void applyStripWidth(double width);

    Runtime& rt_;
    Platform& platform_;
    Localization& localization_;
    // Qt's own words in the interface language, before any window is made.
    std::unique_ptr<QtOwnTranslations> qtTranslations_;
    Logger log_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<PopoverWindow> popover_;
    std::unique_ptr<MetricsCoordinator> coordinator_;
    std::unique_ptr<DashboardWindowController> dashboardWindow_;
    std::unique_ptr<MiniWidgetWindowController> miniWidgetWindow_;
    std::unique_ptr<LanguagePickerWindowController> languagePickerWindow_;
    QPointer<MenuBarStripView> stripHostingView_;
    std::optional<Cancellable> preferencesCancellable_;
    std::optional<Cancellable> powerObserver_;
    std::unique_ptr<PollingModeDriver> driver_;
    std::unique_ptr<StatusItemSizer> sizer_;
    QPointer<QMenu> openMenu_;
    bool menuAwaitsFocus_ = false;
};

}  // namespace vtl

/*
 * Builds the frame shared by the popover and the dashboard: a SectionNavBar on top, a thin
 * divider, and a host in which the selected section's page lives. The bar reads the selection
 * through a getter and reports clicks through select(), which stores the section, has the bar
 * redraw its tabs and replaces the page. The offered sections are recomputed from system info and
 * display preferences whenever either one publishes, and again when the bar reappears. Page
 * changes cross-fade through Transition objects kept in fades_, all paced by this view's own
 * FrameClock.
 */
#include "Views/PopoverView.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/System/UpdaterService.h"
#include "Views/Popover/Battery/BatterySection.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/Disk/DiskSection.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/Popover/GPU/GPUSection.h"
#include "Views/Popover/Memory/MemorySection.h"
#include "Views/Popover/Network/NetworkSection.h"
#include "Views/Popover/Overview/OverviewTab.h"
#include "Views/Popover/Parts/SectionPlaceholder.h"
#include "Views/Popover/Processes/ProcessTab.h"
#include "Views/Popover/Settings/SettingsTab.h"
#include "Views/Popover/System/SystemInfoSection.h"
#include "Views/SectionNavBar.h"
#include "Views/Transition.h"
#include "Views/VTLTheme.h"

namespace vtl {

PopoverView::PopoverView(MetricsCoordinator& coordinator, PopoverSection initialSection, SurfaceKind surfaceKind,
                         std::function<void(PopoverSection)> onDetachRequested, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      frames_(coordinator.runtime().main, coordinator.runtime().clock),
      selected_(initialSection),
      surfaceKind_(surfaceKind),
      onDetachRequested_(std::move(onDetachRequested)) {
    // A fixed size per surface, so page layouts can rely on a single width and height.
    setFixedSize(frameSize(surfaceKind));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    const bool popover = surfaceKind == SurfaceKind::popover;
    std::function<void()> detach;
    // Only the popover gets a detach action. With an empty function the bar builds no action
    // button, so the dashboard has none.
    if (popover) {
        detach = [this] {
            if (onDetachRequested_) onDetachRequested_(selected_);
        };
    }
    // The getter and setter form the bar's selection binding: a tab click ends in select(), so
    // selected_ stays the only place where the choice is kept.
    bar_ = new SectionNavBar(frames_, {[this] { return selected_; }, [this](PopoverSection s) { select(s); }},
                             visibleSections(), popover ? std::optional<std::string>(kDetachIcon) : std::nullopt,
                             popover ? std::optional<std::string>(kDetachLabel) : std::nullopt, std::move(detach));
    bar_->setObjectName(QStringLiteral("sectionNavBar"));
    // A section hidden meanwhile gives way to the overview when the bar comes back on screen.
    bar_->onAppear = [this] {
        // Synced first, so the bar's buttons match the current settings before the selection is
        // checked against them.
        syncVisibleSections();
        if (!visibleSections().contains(selected_)) select(PopoverSection::overview);
    };
    col->addWidget(bar_);

    col->addSpacing(4);
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
    divider->setPalette(pal);
    col->addWidget(divider);

    bodyHost_ = new QWidget;
    bodyHost_->setObjectName(QStringLiteral("sectionBodyHost"));
    auto* hostLayout = new QVBoxLayout(bodyHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(bodyHost_, 1);

    // The offered sections follow the settings and what the machine has; reading both is cheap.
    observations_.add(coordinator_.preferences.subscribe([this](const DisplayPreferences&) { syncVisibleSections(); }));
    observations_.add(coordinator_.systemInfo().info.subscribe([this](const SystemInfo&) { syncVisibleSections(); }));
    // Builds the first page; the view is not visible yet, so the page appears without a fade.
    showSectionBody();
}

PopoverView::~PopoverView() = default;

QSize PopoverView::frameSize(SurfaceKind kind) {
    return kind == SurfaceKind::popover ? QSize(360, 540) : QSize(460, 700);
}

PopoverSectionSet PopoverView::visibleSections(const SystemInfo& info, const DisplayPreferences& preferences) {
    auto set = PopoverSectionSet::all();
    if (!info.hasGPU) set.remove(PopoverSection::gpu);
    if (!info.hasBattery) set.remove(PopoverSection::battery);
    if (!preferences.showDiskIO) set.remove(PopoverSection::disk);
    if (!preferences.showFan) set.remove(PopoverSection::fan);
    // The neural engine is dropped unconditionally, whatever the machine or the settings say.
    set.remove(PopoverSection::ane);
    return set;
}

PopoverSectionSet PopoverView::visibleSections() const {
    return visibleSections(coordinator_.systemInfo().info.value(), coordinator_.preferences.value());
}

void PopoverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each opening starts on the shown page's tab, where the arrows change the page, and not on
    // the control inside a page that had the keyboard when the window last closed.
    if (QAbstractButton* tab = bar_->button(selected_)) tab->setFocus(Qt::OtherFocusReason);
}

void PopoverView::syncVisibleSections() {
    // setVisibleSections returns early for an unchanged set, so the frequent notifications cost
    // little.
    bar_->setVisibleSections(visibleSections());
    // The labels follow a change of the interface language.
    bar_->selectionChanged();
    // Also relabels the page, because the label may now be in another language.
    nameSectionBody();
}

void PopoverView::nameSectionBody() {
    // A screen reader hears the page named as its tab where the page itself takes the focus.
    if (QWidget* page = body_.data())
        page->setAccessibleName(QString::fromStdString(popover_section::label(selected_)));
}

void PopoverView::select(PopoverSection section) {
    // Choosing the section already shown neither rebuilds nor fades the page.
    if (section == selected_) return;
    selected_ = section;
    bar_->selectionChanged();
    showSectionBody();
}

QWidget* PopoverView::makeSectionBody(PopoverSection section, MetricsCoordinator& coordinator) {
    switch (section) {
        case PopoverSection::overview: return new OverviewTab(coordinator);
        case PopoverSection::cpu: return new CPUSection(coordinator);
        case PopoverSection::gpu: return new GPUSection(coordinator);
        case PopoverSection::memory:
            return new MemorySection(coordinator, coordinator.memoryPurge(), MemorySection::kTopConsumerLimit);
        case PopoverSection::disk: return new DiskSection(coordinator);
        case PopoverSection::network: return new NetworkSection(coordinator);
        case PopoverSection::battery: return new BatterySection(coordinator);
        case PopoverSection::system: return new SystemInfoSection(coordinator);
        case PopoverSection::settings: {
            // The updater may not exist; the settings page then gets a null controller.
            UpdaterService* updater = UpdaterService::sharedIfCreated();
            return new SettingsTab(coordinator, updater ? &updater->controller() : nullptr);
        }
        case PopoverSection::processes: return new ProcessTab(coordinator);
        case PopoverSection::fan: return new FanSection(coordinator);
        // Sections without a case above, such as ane, get a placeholder page.
        default: return new SectionPlaceholder(section);
    }
}

void PopoverView::showSectionBody() {
    // A new selection replaces the page rather than updating it: the old page fades out above
    // the new one, which fades in. Fades still running end first.
    for (auto& f : fades_) f->finish();
    // Clearing destroys the finished Transitions; the new fades are added below.
    fades_.clear();
    if (QWidget* old = body_.data()) {
        // Taken out of the layout but still a child of bodyHost_, so it keeps its geometry and
        // stays where it was while it fades.
        bodyHost_->layout()->removeWidget(old);
        if (isVisible()) {
            // Clicks pass through to the new page underneath while the old one fades.
            old->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Nor does the Tab key reach into the page on its way out.
            for (QWidget* w : old->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
            // Raised so that the fading page is drawn above the incoming one.
            old->raise();
            fadePage(old, 1.0, 0.0);
        } else {
            // Off screen there is nothing to animate, so the page is hidden at once and deleted
            // through the event loop.
            old->hide();
            old->deleteLater();
        }
    }
    QWidget* page = makeSectionBody(selected_, coordinator_);
    // Gives object names such as cpuPage: the raw value followed by Page.
    page->setObjectName(QString::fromLatin1(popover_section::rawValue(selected_).data(),
                                            qsizetype(popover_section::rawValue(selected_).size())) +
                        QStringLiteral("Page"));
    bodyHost_->layout()->addWidget(page);
    body_ = page;
    nameSectionBody();
    // A hidden view shows the new page at full opacity, with no effect attached.
    if (isVisible()) fadePage(page, 0.0, 1.0);
}

void PopoverView::fadePage(QWidget* page, double from, double to) {
    // The effect is a child of the page and replaces any effect the page already had.
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(from);
    page->setGraphicsEffect(effect);
    // Guarded pointers: the page or its effect may be deleted before the fade ends, and the step
    // then skips whatever is gone.
    QPointer<QWidget> target = page;
    QPointer<QGraphicsOpacityEffect> fading = effect;
    fades_.push_back(std::make_unique<Transition>(frames_, std::chrono::milliseconds(kFadeMs), &Transition::easeInOut,
                                                  [target, fading, from, to](double progress) {
                                                      // A linear blend of the eased progress: fading from
                                                      // 1 to 0, a progress of 0.25 gives an opacity of
                                                      // 0.75.
                                                      if (fading) fading->setOpacity(from + (to - from) * progress);
                                                      if (progress < 1 || !target) return;
                                                      // On the final step a page faded to zero is deleted.
                                                      // A page faded in loses its effect only while that
                                                      // effect is still this fade's, not one set by a
                                                      // later fade.
                                                      if (to <= 0) {
                                                          target->deleteLater();
                                                      } else if (target->graphicsEffect() == fading) {
                                                          // A page shown in full drops the effect: it would only cost painting time.
                                                          target->setGraphicsEffect(nullptr);
                                                      }
                                                  }));
    fades_.back()->start();
}

}  // namespace vtl

#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models/DisplayPreferences.h"
#include "Models/SystemInfo.h"
#include "Views/FrameClock.h"
#include "Views/PopoverSection.h"
#include "platform/observe/Cancellable.h"

namespace vtl {

class MetricsCoordinator;
class SectionNavBar;
class Transition;

// The frame of the metric pages, in the popover and in the dashboard window: the section
// navigation bar, a divider, and the page of the selected section, built anew at each
// selection and faded in.
class PopoverView : public QWidget {
    Q_OBJECT
  public:
    enum class SurfaceKind { popover, dashboard };

    static constexpr const char* kDetachIcon = "pin";
    static constexpr const char* kDetachLabel = "Als Fenster \u00F6ffnen";
    static constexpr int kFadeMs = 180;

    PopoverView(MetricsCoordinator& coordinator, PopoverSection initialSection, SurfaceKind surfaceKind,
                std::function<void(PopoverSection)> onDetachRequested = {}, QWidget* parent = nullptr);
    ~PopoverView() override;

    // 360 x 540 in the popover, 460 x 700 in the dashboard.
    static QSize frameSize(SurfaceKind kind);
    // Every section but those without data on this machine, those the settings hide, and the
    // neural engine, which has no page.
    static PopoverSectionSet visibleSections(const SystemInfo& info, const DisplayPreferences& preferences);
    PopoverSectionSet visibleSections() const;

    PopoverSection selectedSection() const { return selected_; }
    // What a click on a section's button does.
    void select(PopoverSection section);
    SurfaceKind surfaceKind() const { return surfaceKind_; }

    SectionNavBar* navigationBar() const { return bar_; }
    // The page on screen.
    QWidget* sectionBody() const { return body_; }
    // The page of a section, built from the coordinator.
    static QWidget* makeSectionBody(PopoverSection section, MetricsCoordinator& coordinator);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showSectionBody();
    void syncVisibleSections();
    void nameSectionBody();
    // Fades `page` from one opacity to another; at the end a page faded out is deleted.
    void fadePage(QWidget* page, double from, double to);

    MetricsCoordinator& coordinator_;
    // The pace of the frame's own transitions: the page fade and the caption.
    FrameClock frames_;
    PopoverSection selected_;
    SurfaceKind surfaceKind_;
    std::function<void(PopoverSection)> onDetachRequested_;
    SectionNavBar* bar_ = nullptr;
    QWidget* bodyHost_ = nullptr;
    QPointer<QWidget> body_;
    std::vector<std::unique_ptr<Transition>> fades_;
    CancellableSet observations_;
};

}  // namespace vtl

#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

#include "Views/PopoverSection.h"
#include "Views/PopoverView.h"

class QScrollArea;

namespace vtl {

class MetricsCoordinator;
class UserDefaults;

// The dashboard's window: an ordinary window with a title and a taskbar entry. Its close is
// reported to the controller, which keeps the window for the next show.
class DashboardWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "Vantorel Dashboard";
    static constexpr QSize kContentSize{460, 700};
    static constexpr QSize kMinimumSize{420, 620};

    DashboardWindow();
    // Replaces the page frame shown (nothing: none).
    void setContent(PopoverView* page);
    PopoverView* content() const { return content_; }

  signals:
    void willClose();
    // Ctrl+Q: the program should quit, as from the strip's menu.
    void quitRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QScrollArea* scroll_ = nullptr;
    QPointer<PopoverView> content_;
};

// Shows the metric pages in the dashboard window, one window for the life of the program,
// and says when it becomes visible or closes (the polling mode follows). The window's frame
// is kept in the settings and restored at the next start when a screen still shows it.
class DashboardWindowController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kFrameKey = "dashboardWindow.frame";

    DashboardWindowController(MetricsCoordinator& coordinator, UserDefaults& defaults, QObject* parent = nullptr);
    ~DashboardWindowController() override;

    // Called with true when the window is shown and false when it is about to close.
    std::function<void(bool)> onVisibilityChange;
    // Called when the window's keys ask the program to quit.
    std::function<void()> onQuitRequested;
    // The free area of the monitor a window without a stored frame opens in the middle of (the
    // strip's); empty, or unset: the primary screen's.
    std::function<QRect()> homeArea;

    // Shows the dashboard on `section`, with a fresh page frame.
    void show(PopoverSection section);
    // The window's close: reports it, stores the frame and drops the page.
    void windowWillClose();

    DashboardWindow* window() const { return window_; }
    PopoverView* page() const { return window_ ? window_->content() : nullptr; }

    // The stored frame when some screen's usable area holds its centre and it is at least the
    // minimum size; nothing otherwise (a monitor may have been unplugged since).
    static std::optional<QRect> restorableFrame(const std::optional<QRect>& stored, const QList<QRect>& screens);
    std::optional<QRect> storedFrame() const;

  private:
    void storeFrame();
    void place();

    MetricsCoordinator& coordinator_;
    UserDefaults& defaults_;
    QPointer<DashboardWindow> window_;
};

}  // namespace vtl

#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

#include "platform/Runtime.h"
#include "platform/async/Executor.h"

namespace vtl {

class MetricsCoordinator;
class MiniWidgetView;
struct DisplayPreferences;

// The mini widget's panel: frameless, above other windows (but under an active full-screen one
// that it overlaps), on every desktop, out of the taskbar, shown without taking the focus (its
// card takes the keyboard when the panel is given it, so that a screen reader reads its
// figures). Dragging anywhere moves it (through the window manager's own move where there is
// one); `dragEnded` reports where it came to rest.
class MiniWidgetWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "Vantorel Mini Widget";
    static constexpr int kShadowMargin = 18;
    // How long a move by the window manager must rest before it counts as finished.
    static constexpr Duration kMoveSettle = std::chrono::milliseconds(400);

    MiniWidgetWindow(MetricsCoordinator& coordinator, Runtime& rt, bool composited);
    ~MiniWidgetWindow() override;

    MiniWidgetView* view() const { return view_; }
    bool isComposited() const { return composited_; }

  signals:
    void dragEnded(QPoint topLeft);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void applyMask();
    // Gives way to a full-screen active window over it, and floats again once it is gone.
    void followFullScreen();

    Runtime& rt_;
    bool above_ = true;
    bool composited_;
    MiniWidgetView* view_ = nullptr;
    std::optional<QPoint> dragOffset_;
    bool systemMove_ = false;
    std::optional<TimerId> settle_;
};

// Owns the mini widget's panel: builds it on the first show, places it where the user left it
// (clamped onto a screen that exists now) or below the strip at its monitor's right, following
// the strip as it moves, and stores its position once a drag ends.
class MiniWidgetWindowController : public QObject {
    Q_OBJECT
  public:
    MiniWidgetWindowController(MetricsCoordinator& coordinator, Runtime& rt, QObject* parent = nullptr);
    ~MiniWidgetWindowController() override;

    void show();
    void close();
    bool hasPanel() const { return window_ != nullptr; }
    MiniWidgetWindow* window() const { return window_; }

    // Where a panel of `size` goes: the stored top-left when both coordinates are set (within
    // 0...DisplayPreferences::kMaxWindowCoordinate), moved fully onto the nearest of `screens`
    // (usable areas, the main one first); otherwise 20 px from the right of the strip's band
    // and 40 px below it, or, with no band, of the main screen's top.
    static QPoint placement(double storedX, double storedY, QSize size, const QList<QRect>& screens,
                            const QRect& stripBand = {});
    // The strip's band: the rows it takes, across the free area of its monitor. A panel in its
    // own place (never dragged) moves with it.
    void followStrip(const QRect& band);
    // Stores the panel's top-left in the settings.
    void windowDidMove(QPoint topLeft);

  private:
    // Whether the settings hold a place the user left it at.
    static bool isStored(double x, double y);
    QPoint place() const;

    MetricsCoordinator& coordinator_;
    Runtime& rt_;
    QPointer<MiniWidgetWindow> window_;
    QRect stripBand_;
};

}  // namespace vtl

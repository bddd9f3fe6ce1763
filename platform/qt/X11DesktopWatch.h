#pragma once
#include <QObject>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/qt/DesktopLayout.h"

namespace vtl {

// Watches what the window manager and the X server publish about the desktop (the monitors
// and the primary one, the work area, the windows' reserved areas, the active window and
// whether it is full-screen, clicks anywhere) on a connection of its own, so that the event
// masks it selects on other clients' windows and on the root never touch the toolkit's.
// Off X11 it is not valid and reports nothing.
class X11DesktopWatch : public QObject {
    Q_OBJECT
  public:
    // The property that marks a window as a strip of this program (of any user on the display):
    // never taken for a panel.
    static constexpr const char* kStripMark = "_VANTOREL_STRIP";

    // The application's one watch, made on first use; null off X11.
    static X11DesktopWatch* shared();

    explicit X11DesktopWatch(QObject* parent = nullptr);
    ~X11DesktopWatch() override;
    bool isValid() const;

    // The desktop now, the reservations of `exclude` (the asker's own window) left out.
    std::optional<DesktopLayout> read(uint32_t exclude);
    // The frame of the active window in root pixels while it is full-screen.
    std::optional<QRect> activeFullScreenWindow();
    // The window the window manager names as the active one; 0 for none.
    uint32_t activeWindow();
    // The window that holds the keyboard focus, as the server says now; 0 for none (also the
    // root's, or the pointer's, where the focus fell back).
    uint32_t inputFocus();
    // Asks the window manager to make `window` the active one, as a pager does for the user.
    void activate(uint32_t window);
    // Raw button presses on any window are reported while wanted (and where the server offers
    // them): they reach their own window as well.
    void setWatchingClicks(bool on);
    bool watchesClicks() const;

  signals:
    // Coalesced: one emission per turn of the event loop, however many changes came in it.
    void layoutChanged();
    void activeWindowChanged();
    void buttonPressed(int button);

  private:
    struct State;
    void drain();
    void handle(void* event);
    void post(bool layout, bool active);
    std::unique_ptr<State> s_;
};

}  // namespace vtl

#pragma once

class QWidget;

namespace vtl::x11 {

// Whether a compositing manager runs on the X11 screen (it owns the _NET_WM_CM_S<n>
// selection). Without one, transparent pixels of a window paint black. False off X11.
bool hasCompositingManager();

// Keeps a floating window on every desktop, out of the taskbar and the pager, and above other
// windows while `above` (a full-screen window should cover it). Works before the window is
// mapped (the property) and after (the window manager's request); does nothing off X11.
void keepOnAllDesktops(QWidget& window, bool above = true);

// Asks the window manager to put a mapped window at the bottom of its layer, as a pager would
// (a window manager may ignore a program's own restacking while another program is active).
void sendToBottom(QWidget& window);

}  // namespace vtl::x11

#pragma once
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtl {

// The space a window reserves at the edges of the desktop, as the window-manager hints publish
// it: each width is counted from the root window's own edge (not from a monitor's), and each
// band covers only its start..end range along that edge.
struct ReservedArea {
    int left = 0, right = 0, top = 0, bottom = 0;
    int leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
    int topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;

    // From the 12 values of _NET_WM_STRUT_PARTIAL, or the 4 of the older _NET_WM_STRUT (whose
    // bands run along the whole edge of a root window of `root`). Any other count: nothing.
    static std::optional<ReservedArea> fromHint(const std::vector<uint32_t>& values, QSize root);
    std::array<uint32_t, 12> partialHint() const;
};

struct Monitor {
    QRect geometry;  // in root-window pixels
    bool primary = false;
};

// What the window manager and the X server say about the desktop, read at one moment.
struct DesktopLayout {
    QSize root;
    std::vector<Monitor> monitors;
    // The reservations of other windows (panels, docks); never the strip's own.
    std::vector<ReservedArea> reserved;
    // Where the docks that reserve nothing are (panels told to keep no room), in root pixels.
    std::vector<QRect> bareDocks;

    // The monitor the strip goes to: the primary one, else the first.
    std::optional<QRect> stripMonitor() const;
    // `monitor` without the bands that the reservations take from it, and without the top rows
    // that a bare dock, wider than tall, covers there: the strip goes below such a panel as it
    // would below one that reserves its band, rather than under or over it.
    QRect availableArea(const QRect& monitor) const;
};

// The reservation of a strip at `strip` (root pixels) along the top edge: from the root
// window's top down to the strip's bottom, over the strip's width only.
ReservedArea topReservation(const QRect& strip);

// Where the toolkit puts a window's frame, given in its own coordinates, in device pixels when
// it scales by `factor` on a screen whose top-left corner is `origin` (the same point in both):
// the position's offset from the origin and the size are scaled and rounded each on their own.
QRect toDevicePixels(const QRect& frame, double factor, QPoint origin);
// The top-left corner, in the toolkit's coordinates, of a frame of `size` at the top-right of
// `area` (device pixels): as far right and as high as it goes without a device pixel outside.
QPoint topRightInside(const QRect& area, QSize size, double factor, QPoint origin);

}  // namespace vtl

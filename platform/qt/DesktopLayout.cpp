/*
 * Works out where a strip window sits on an X desktop. It reads and writes the strut reservation
 * hints and picks the primary monitor. It then takes other windows' reservations and
 * reservation-less docks away from that monitor. Finally it converts between the toolkit's
 * coordinates and device pixels under fractional scaling, so that a frame lands flush in the
 * top-right corner.
 */
#include "platform/qt/DesktopLayout.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace vtl {

std::optional<ReservedArea> ReservedArea::fromHint(const std::vector<uint32_t>& v, QSize root) {
    // Each hint value is clamped to 2^30 so that converting it to int can never give a negative
    // number.
    auto at = [&](std::size_t i) { return int(std::min<uint32_t>(v[i], 1u << 30)); };
    ReservedArea r;
    if (v.size() == 12) {
        r.left = at(0), r.right = at(1), r.top = at(2), r.bottom = at(3);
        r.leftStartY = at(4), r.leftEndY = at(5), r.rightStartY = at(6), r.rightEndY = at(7);
        r.topStartX = at(8), r.topEndX = at(9), r.bottomStartX = at(10), r.bottomEndX = at(11);
        return r;
    }
    if (v.size() == 4) {
        r.left = at(0), r.right = at(1), r.top = at(2), r.bottom = at(3);
        // The older hint has no ranges, so each band spans the whole root edge, from 0 to size −
        // 1.
        r.leftEndY = r.rightEndY = root.height() - 1;
        r.topEndX = r.bottomEndX = root.width() - 1;
        return r;
    }
    return std::nullopt;
}

std::array<uint32_t, 12> ReservedArea::partialHint() const {
    auto u = [](int x) { return uint32_t(std::max(0, x)); };
    return {u(left),        u(right),     u(top),       u(bottom),  u(leftStartY),   u(leftEndY),
            u(rightStartY), u(rightEndY), u(topStartX), u(topEndX), u(bottomStartX), u(bottomEndX)};
}

std::optional<QRect> DesktopLayout::stripMonitor() const {
    // Without monitor information the whole root window serves as the monitor, unless its size is
    // empty.
    if (monitors.empty()) return root.isEmpty() ? std::nullopt : std::optional<QRect>(QRect(QPoint(0, 0), root));
    for (const Monitor& m : monitors)
        if (m.primary) return m.geometry;
    return monitors.front().geometry;
}

QRect DesktopLayout::availableArea(const QRect& monitor) const {
    QRect avail = monitor;
    for (const ReservedArea& r : reserved) {
        QRect cut = avail;
        // Each band is a rectangle of the root window; only a band that reaches into this
        // monitor takes from it.
        auto band = [&](const QRect& b) { return b.isValid() && b.intersects(monitor); };
        // Bands are measured from the root's edges. On a 3840×1080 root with two 1920-wide
        // monitors, a top band of 30 over x 1920..3839 moves the right monitor's top to 30 and
        // leaves the left one whole.
        if (r.top > 0 && band(QRect(QPoint(r.topStartX, 0), QPoint(r.topEndX, r.top - 1))))
            cut.setTop(std::max(cut.top(), r.top));
        if (r.bottom > 0 &&
            band(QRect(QPoint(r.bottomStartX, root.height() - r.bottom), QPoint(r.bottomEndX, root.height() - 1))))
            cut.setBottom(std::min(cut.bottom(), root.height() - r.bottom - 1));
        if (r.left > 0 && band(QRect(QPoint(0, r.leftStartY), QPoint(r.left - 1, r.leftEndY))))
            cut.setLeft(std::max(cut.left(), r.left));
        if (r.right > 0 &&
            band(QRect(QPoint(root.width() - r.right, r.rightStartY), QPoint(root.width() - 1, r.rightEndY))))
            cut.setRight(std::min(cut.right(), root.width() - r.right - 1));
        // A reservation that would leave nothing of the monitor is not believed.
        if (cut.isValid() && !cut.isEmpty()) avail = cut;
    }
    // Bare docks may lie one below another: each that covers the top row moves it down.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& d : bareDocks) {
            // A dock counts only if it is wider than tall, spans the current top row, overlaps
            // horizontally, and ends above the area's bottom. After a move its bottom lies above
            // the new top, so it never matches again and the loop ends.
            if (d.width() <= d.height() || d.top() > avail.top() || d.bottom() < avail.top() ||
                d.right() < avail.left() || d.left() > avail.right() || d.bottom() >= avail.bottom())
                continue;
            avail.setTop(d.bottom() + 1);
            moved = true;
        }
    }
    return avail;
}

ReservedArea topReservation(const QRect& strip) {
    ReservedArea r;
    // A strip at y 0..29 reserves a top of 30, because the width counts from the root's top edge.
    r.top = strip.bottom() + 1;
    r.topStartX = strip.left();
    r.topEndX = strip.right();
    return r;
}

namespace {

int scaled(int offset, double factor) { return qRound(offset * factor); }

}  // namespace

QRect toDevicePixels(const QRect& frame, double factor, QPoint origin) {
    return QRect(QPoint(scaled(frame.left() - origin.x(), factor) + origin.x(),
                        scaled(frame.top() - origin.y(), factor) + origin.y()),
                 QSize(scaled(frame.width(), factor), scaled(frame.height(), factor)));
}

QPoint topRightInside(const QRect& area, QSize size, double factor, QPoint origin) {
    // A non-positive factor is treated as no scaling, which also keeps the divisions below finite.
    if (factor <= 0) factor = 1;
    auto right = [&](int x) { return toDevicePixels(QRect(QPoint(x, 0), size), factor, origin).right(); };
    auto top = [&](int y) { return toDevicePixels(QRect(QPoint(0, y), size), factor, origin).top(); };
    // A first guess from the unrounded sums, then the rounding settles it.
    int x = int(std::floor((area.right() + 1 - origin.x()) / factor)) + origin.x() - size.width();
    while (right(x) > area.right()) --x;
    while (right(x + 1) <= area.right()) ++x;
    int y = int(std::ceil((area.top() - origin.y()) / factor)) + origin.y();
    while (top(y) < area.top()) ++y;
    while (top(y - 1) >= area.top()) --y;
    // For example, with factor 1.5, origin 0, width 100 and area right 1919, x starts at 1280 −
    // 100 = 1180, whose frame covers device x 1770..1919. At x = 1181 the left would round to 1772
    // and the frame would end at 1921, so x stays 1180.
    return {x, y};
}

}  // namespace vtl

#include "Views/PaintThreads.h"

#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace vtl {

void limitPaintThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(0);
}

namespace {

// Eight device rows of an antialiased edge stay well below the span count at which the raster
// engine splits a fill across threads.
constexpr qreal kBandDeviceRows = 8;

template <typename Draw>
void inBands(QPainter& painter, const QRectF& bounds, Draw draw) {
    const qreal dpr = std::max<qreal>(painter.device() ? painter.device()->devicePixelRatioF() : 1.0, 1);
    const QRectF area = bounds.adjusted(-1, -1, 1, 1);
    // The bands meet on whole device rows, so that no row is antialiased twice.
    const qreal band = kBandDeviceRows / dpr;
    for (qreal top = std::floor(area.top() * dpr) / dpr; top < area.bottom(); top += band) {
        painter.save();
        painter.setClipRect(QRectF(area.left(), top, area.width(), band), Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

}  // namespace

void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush) {
    inBands(painter, path.boundingRect(), [&] { painter.fillPath(path, brush); });
}

void strokePathInBands(QPainter& painter, const QPainterPath& path, const QPen& pen) {
    const qreal reach = pen.widthF() / 2 + 1;
    inBands(painter, path.boundingRect().adjusted(-reach, -reach, reach, reach),
            [&] { painter.strokePath(path, pen); });
}

}  // namespace vtl

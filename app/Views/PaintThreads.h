#pragma once

class QBrush;
class QPainter;
class QPainterPath;
class QPen;

namespace vtl {

// Qt's raster engine hands a large translucent fill to the process-wide thread pool, which
// then keeps up to one idle thread per core for half a minute after every full repaint. For
// windows the size of a popover the hand-off costs more than the fill: allow the pool one
// thread, ended as soon as its fill is done. Call once, after the application object exists.
void limitPaintThreads();

// An antialiased shape hands its fill to that pool too once it yields some hundred spans
// (a pill or a rounded card: every row of a curved edge is several spans). Drawn in bands of
// a few device rows, each band stays below that and is drawn on the calling thread. For
// shapes drawn on every repaint; the result is the same as one fill or stroke.
void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush);
void strokePathInBands(QPainter& painter, const QPainterPath& path, const QPen& pen);

}  // namespace vtl

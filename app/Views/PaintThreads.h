#pragma once

namespace vtl {

// Qt's raster engine hands a large translucent fill to the process-wide thread pool, which
// then keeps up to one idle thread per core for half a minute after every full repaint. For
// windows the size of a popover the hand-off costs more than the fill: allow the pool one
// thread, ended as soon as its fill is done. Call once, after the application object exists.
void limitPaintThreads();

}  // namespace vtl

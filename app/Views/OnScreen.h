#pragma once
#include <QWidget>

namespace vtl {

// Whether any part of `w` can be seen now: shown, in a shown window, and not scrolled or
// clipped away by its parents. Animations run only while this holds.
inline bool isOnScreen(const QWidget& w) { return w.isVisible() && !w.visibleRegion().isEmpty(); }

}  // namespace vtl

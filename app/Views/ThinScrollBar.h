#pragma once

class QAbstractScrollArea;

namespace vtl {

// Gives a page's scroll view the thin dark scroll bar of the popover: a narrow translucent
// handle on a clear track, so the bar does not cut a light stripe into the dark page.
void useThinScrollBar(QAbstractScrollArea& area);

}  // namespace vtl

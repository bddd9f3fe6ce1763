/*
 * Styles only the vertical scroll bar of a scroll area with one shared Qt style sheet; the
 * horizontal bar keeps its default look.
 */
#include "Views/ThinScrollBar.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace vtl {

void useThinScrollBar(QAbstractScrollArea& area) {
    // One style sheet for every page, parsed once.
    static const QString sheet = QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 56); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 100); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    // Set on the bar alone, so none of the rules reach the scroll area's other widgets.
    area.verticalScrollBar()->setStyleSheet(sheet);
}

}  // namespace vtl

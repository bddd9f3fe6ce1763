#pragma once

class QWidget;

namespace vtl {

// What a screen reader reaches: the open popover among the application's windows (the toolkit
// leaves popup windows out), and each AccessibleFigure with its role, name and figures.
// Installed once with the theme (VTLTheme::install), before anything is read.
void installAccessibleViews();

// Tells a screen reader that another segment of an AccessibleSegments control is chosen: the
// segments' selection changed, and where the control has the keyboard, the chosen one has it.
void segmentChosen(QWidget* control);

}  // namespace vtl

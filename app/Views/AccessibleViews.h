#pragma once

namespace vtl {

// What a screen reader reaches: the open popover among the application's windows (the toolkit
// leaves popup windows out), and each AccessibleFigure with its role, name and figures.
// Installed once with the theme (VTLTheme::install), before anything is read.
void installAccessibleViews();

}  // namespace vtl

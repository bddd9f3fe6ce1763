#pragma once
#include <QString>

#include <string_view>

namespace vtl {

// A name a process chose for itself (its name, its program's path) as every view shows it: a
// character that would break the line, steer the text's direction or hide itself (controls,
// format characters such as U+202E or U+200B, line and paragraph separators) is written as an
// escape ("\n", "\t", "\r", "\u202E", "\U000E0001"), so that a name can neither take two lines
// nor pass for another. Bytes that are no UTF-8 show as U+FFFD.
QString visibleName(std::string_view name);

}  // namespace vtl

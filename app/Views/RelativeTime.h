#pragma once
#include <QLocale>
#include <chrono>
#include <string>

namespace vtl {

// How long ago something happened, in the words of `locale` with short units ("12 sec. ago",
// "vor 12 Sek.", "3 min ago"): whole seconds under a minute, whole minutes under an hour,
// whole hours under a day, then whole days. The system's locale by default, as the desktop's
// own clocks say it.
std::string relativeAgePhrase(std::chrono::seconds age, const QLocale& locale = QLocale::system());

}  // namespace vtl

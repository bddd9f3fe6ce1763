#pragma once
#include "platform/Log.h"

namespace vtl {

// The folders the environment names for what a program keeps: HOME and the XDG base folders of
// configuration, data, cache and state, which the program, the toolkit and the libraries under
// it all derive their files from.
//
// Run as root, these may be another user's (su keeps XDG_CONFIG_HOME, sudo -E keeps them all),
// where the write gate lets root write nothing: every setting, the autostart entry and the
// toolkit's own state would be refused, or, for what does not ask the gate (the toolkit, the
// font cache), land in that user's hands. So, when any of them is refused for root, the program
// takes root's own home from the password database instead, for all of them: HOME becomes that
// folder and the XDG variables are unset, so that every reader derives them from it. An X
// authority file found through the old HOME is still named (XAUTHORITY), so that the display
// the session opened stays open to it. Said once in `log`. An ordinary user's folders are left
// as they are: the gate decides each of that user's writes.
//
// Call before any thread starts and before the toolkit or a library reads the environment.
void useOwnHomeWhenRunAsRoot(Log& log);
// The same, said in the system's log (journald, else stderr): for the program's start, before
// its own log is made.
void useOwnHomeWhenRunAsRoot();

}  // namespace vtl

#pragma once
#include <filesystem>

#include "platform/Runtime.h"

namespace vtl {

// Where the toolkit keeps state of its own: its file dialog's folders, sizes and history and its
// colour dialog's custom colours, in QtProject.conf in the configuration folder, which it reads
// when such a dialog opens and rewrites when it closes, through its QSettings. That write asks
// no one: it follows a link at the name, makes missing folders and replaces what it finds. So the
// toolkit's settings point nowhere (a path that is never a folder: nothing is read or made
// there) until the write gate has allowed that file, asked once at start on a worker (a
// configuration folder on a hung mount holds that look, not the program), and point there only
// then, on the main thread. A file the gate refuses (a FIFO, another user's file, a link of
// another user's, in a folder another user may write or owns) is neither read nor written and
// is said once in the log; the dialogs keep no state of their own in this run.
class ToolkitSettings {
  public:
    // Where they point while no file is allowed.
    static constexpr const char* kNowhere = "/dev/null";

    // On the GUI thread, before any dialog can open: points the toolkit's settings nowhere and
    // asks the gate about `folder`/QtProject.conf.
    static void keepWhereTheGateAllows(Runtime& rt, const std::filesystem::path& folder);
    // The same for the configuration folder the program uses (xdgConfigHome()).
    static void keepWhereTheGateAllows(Runtime& rt);
};

}  // namespace vtl

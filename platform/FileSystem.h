#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vtl {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (/tmp without a home).
std::filesystem::path xdgConfigHome();

// The running program's absolute path. After the file was replaced (an upgrade while it runs)
// the kernel appends " (deleted)"; that suffix is dropped, the path names the new file.
std::string runningProgramPath();

// Where a write to `file` lands: `file` itself, or, when it is a symbolic link (settings kept
// with the user's dotfiles, an export over a link), the end of its chain of links, so that the
// links stay links and their target is the file that changes.
std::filesystem::path writeTarget(const std::filesystem::path& file);

// Replaces `file` with `contents` so that a reader sees either the old or the new file, never
// a part: a temporary file beside it under a fresh name made exclusively for this write (no
// file of the user's is ever opened, replaced or removed for it), written, flushed to disk,
// then renamed over it. A link is written through to its target. An existing file keeps its
// permission bits; a new one is made with `newFileMode` as narrowed by the umask (and the
// folder's default ACL), as open() would make it. The folder is created when missing (the
// program's own files).
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t newFileMode);
// The same into a folder that is there: a file where the user chose, for which no folder is
// made; a missing one is the error ENOENT.
std::error_code writeFileAtomicallyIntoExistingFolder(const std::filesystem::path& file, std::string_view contents,
                                                      mode_t newFileMode);

}  // namespace vtl

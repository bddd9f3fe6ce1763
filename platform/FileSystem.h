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

// Replaces `file` with `contents` so that a reader sees either the old or the new file, never
// a part: a temporary file beside it, written, flushed to disk, then renamed over it. The
// folder is created when missing. Whatever is at the temporary name (a link, a FIFO) is
// replaced, never followed or opened.
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t mode);

}  // namespace vtl

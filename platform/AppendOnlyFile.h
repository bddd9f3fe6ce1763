#pragma once
// Appending one line to a log that is only ever appended to: never truncated, never opened
// through a symbolic link, regular files of this user only, in folders the write gate allows
// (WritableFolder). Failures are reported, not raised,
// so that logging never stops the operation it records.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vtl {

// Creates the missing folders above `path`, then the file with `createMode` (whatever the
// umask) when it does not exist. True when the whole line was written.
bool appendLine(const std::filesystem::path& path, std::string_view line, mode_t createMode);

}  // namespace vtl

#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vtl {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (/tmp without a home).
std::filesystem::path xdgConfigHome();

// The running program's absolute path. After the file was replaced (an upgrade while it runs)
// the kernel appends " (deleted)"; that suffix is dropped, the path names the new file.
std::string runningProgramPath();

// Why a write was refused before anything of the user's was touched.
enum class WriteRefusal {
    // A FIFO, socket, device node or anything else that is not a regular file: renaming a file
    // over it would put the file in place of the pipe or the device.
    notARegularFile = 1,
    // A link of another owner on the way: it may point wherever its owner likes, and following
    // it would put this user's bytes (and, as root, root's) into a file this user never chose.
    linkOfAnotherUser,
    // A file of another owner: replacing it would take it from its owner.
    fileOfAnotherUser,
};
const std::error_category& writeRefusalCategory();
std::error_code make_error_code(WriteRefusal refusal);

// Where a write to `file` lands, or why it may not land at all. `file` itself, or, when it is
// a symbolic link (settings kept with the user's dotfiles, an export over a link), the end of
// its chain of links, so that the links stay links and their target is the file that changes.
// A link is followed only when its owner is this process's effective user, and what the chain
// ends at may be replaced only when it is nothing yet or a regular file of that same user:
// the rule that holds for root too, so that root running over a user's folder never follows
// that user's link to a file of the system. Looks at each name with lstat() and opens nothing.
struct WriteTarget {
    std::filesystem::path path;  // the end of the chain, or the name at which it was refused
    std::error_code refused;     // a WriteRefusal, or the error met looking at `path`
};
WriteTarget writeTarget(const std::filesystem::path& file);
// Whether this user may replace or rename the entry `name` itself (a link there is not
// followed, it is no regular file): nothing is there, or a regular file of the effective user.
// The refusal, or the error met looking at it; nothing when it may.
std::error_code checkReplaceable(const std::filesystem::path& name);

// Replaces `file` with `contents` so that a reader sees either the old or the new file, never
// a part: a temporary file beside it under a fresh name made exclusively for this write (no
// file of the user's is ever opened, replaced or removed for it), written, flushed to disk,
// then renamed over it. A link is written through to its target as writeTarget() allows, and
// what writeTarget() refuses is left as it is and the refusal returned; the name is looked at
// again just before the rename, which is all that replaces anything. An existing file keeps its
// permission bits; a new one is made with `newFileMode` as narrowed by the umask (and the
// folder's default ACL), as open() would make it. The folder is created when missing (the
// program's own files).
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t newFileMode);
// The same into a folder that is there: a file where the user chose, for which no folder is
// made; a missing one is the error ENOENT.
std::error_code writeFileAtomicallyIntoExistingFolder(const std::filesystem::path& file, std::string_view contents,
                                                      mode_t newFileMode);

// Why a file the program reads, but did not just make, was not used.
enum class ReadRefusal {
    // A FIFO, socket or device in its place: reading one waits for a writer or talks to a
    // driver, and what comes out is no file of ours.
    notARegularFile = 1,
    // A file of someone other than the owner expected: whoever wrote it is not who we trust.
    fileOfAnotherUser,
    // Larger than the reader takes: no file of ours grows that large.
    tooLarge,
};
const std::error_category& readRefusalCategory();
std::error_code make_error_code(ReadRefusal refusal);

struct ReadRules {
    // Whether a symbolic link at the last name is followed (settings kept with dotfiles), or
    // refused as ELOOP (records and state that only we put there).
    bool followLink = false;
    // The owner the file must have, when it matters who wrote it.
    std::optional<uid_t> owner;
};
struct FileContents {
    std::string text;
    std::error_code error;  // ENOENT when nothing is there; a ReadRefusal; or what the read met
};
// Every read of a file that something other than this program may have put in place (settings,
// autostart entries, records, state) goes through here, so that nothing in its place can hold
// the reader: the file is opened without waiting (a FIFO opens at once, with no writer), looked
// at through the open descriptor and read only when it is a regular file (of `rules.owner`, when
// given) of at most `limit` bytes. A hung disk still holds the read: that is bounded by whoever
// runs it on a thread of its own.
FileContents readRegularFile(const std::filesystem::path& file, std::size_t limit, const ReadRules& rules = {});

}  // namespace vtl

template <>
struct std::is_error_code_enum<vtl::WriteRefusal> : std::true_type {};
template <>
struct std::is_error_code_enum<vtl::ReadRefusal> : std::true_type {};

#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vtl {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (/tmp without a home).
std::filesystem::path xdgConfigHome();

// The running program's absolute path. After the file was replaced (an upgrade while it runs)
// the kernel appends " (deleted)"; that suffix is dropped, the path names the new file.
std::string runningProgramPath();

// Why a write was refused at the name it is for, before anything of the user's was touched.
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

// Why a write was refused at a folder on the way to its name.
enum class FolderRefusal {
    // A folder that belongs to someone other than this user or root: its owner decides what
    // every name in it is, and may make the next step a link to any file at all.
    ofAnotherUser = 1,
    // A folder that another user may write (its group's write bit where the group is not this
    // user's own, or everyone's), without the sticky bit that keeps each name its owner's:
    // anyone of them may put a link of their own where our next step or our file goes.
    othersMayWrite,
};
const std::error_category& folderRefusalCategory();
std::error_code make_error_code(FolderRefusal refusal);

// The write gate: every file the program writes, replaces, moves aside or removes is reached
// through here, one step of its path at a time, each step held open while the next is looked at:
// every folder on the way belongs to this process's effective user or to root and no other user
// may write it (a sticky folder of root's or of this user's, as /tmp, passes: no one else can
// rename or remove what is ours in it, and whatever they put there is theirs and refused), a link
// on the way belongs to that user or root, and a link at the last name to that user alone; the
// name it ends at is nothing yet or that user's regular file. The same rule holds for root, so
// that root running over a user's folders never writes where that user points it. What the gate
// returns is the folder held open with the name in it: what is then made, replaced, renamed or
// removed there is done relative to that folder, so no link put on the way afterwards moves it.
class WritableFolder {
  public:
    struct Options {
        // Folders missing on the way are made (0700, as the base-directory rules ask), else
        // the walk ends at the first with ENOENT.
        bool makeMissingFolders = false;
        // What a link of this user's at the last name is: the way to the file that changes
        // (settings kept with the user's dotfiles), no regular file and refused (a log that is
        // only appended to), or the entry itself (an entry to remove: the link goes, not what
        // it leads to). A link of another user's there is refused whatever this says.
        enum class LastLink { follow, refuse, take } lastLink = LastLink::follow;
    };
    // The folder `file` is in, as the gate allows it, and the name `file` ends at there.
    static WritableFolder reach(const std::filesystem::path& file, Options options);
    static WritableFolder reach(const std::filesystem::path& file) { return reach(file, Options{}); }

    WritableFolder(WritableFolder&& other) noexcept;
    WritableFolder& operator=(WritableFolder&& other) noexcept;
    ~WritableFolder();

    // A WriteRefusal, a FolderRefusal, or the error met on the way (ENOENT for a missing
    // folder): nothing may be done then.
    const std::error_code& error() const { return error_; }
    // The folder as reached, with every link followed; where it was refused, the step refused
    // (or, for a missing folder, the path with the rest of its names as written).
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    std::filesystem::path file() const { return folder_ / name_; }
    // The folder, open (O_PATH); -1 when refused.
    int descriptor() const { return fd_; }

    // Whether `entry` in the folder may be replaced, renamed or removed now: nothing is there,
    // or a regular file of this user's (a link there now is no file to replace).
    std::error_code checkReplaceable(const std::string& entry) const;
    // Renames `from`, as checkReplaceable() allows it, to `to`, a name that nothing has
    // (EEXIST where something has it).
    std::error_code rename(const std::string& from, const std::string& to) const;
    // Removes `entry` when it is this user's regular file or this user's own link (the link,
    // not what it leads to); nothing there is no error.
    std::error_code remove(const std::string& entry) const;
    // The names in the folder.
    std::vector<std::string> entries() const;

  private:
    WritableFolder() = default;
    int fd_ = -1;
    std::filesystem::path folder_;
    std::string name_;
    std::error_code error_;
};

// Where a write to `file` lands, or why it may not land at all: `file` itself, or, when it is
// a symbolic link of this user's (settings kept with the user's dotfiles, an export over a
// link), the end of its chain of links, so that the links stay links and their target is the
// file that changes. The gate's answer (WritableFolder::reach) without holding anything open; a
// folder still missing on the way is no refusal (a write makes it, or fails for want of it).
struct WriteTarget {
    std::filesystem::path path;  // the end of the chain, or the step at which it was refused
    std::error_code refused;     // a WriteRefusal or FolderRefusal, or the error met on the way
};
WriteTarget writeTarget(const std::filesystem::path& file);
// The same for a folder that files are written into, made where missing: the folder with its
// links followed, or the step at which the gate refuses it. Nothing is made.
WriteTarget folderWriteTarget(const std::filesystem::path& folder);

// Replaces `file` with `contents` so that a reader sees either the old or the new file, never
// a part: a temporary file beside it under a fresh name made exclusively for this write (no
// file of the user's is ever opened, replaced or removed for it), written, flushed to disk,
// then renamed over it, all in the folder the write gate (WritableFolder) holds. A link is
// written through to its target as the gate allows, and what the gate refuses is left as it is
// and the refusal returned; the name is looked at again just before the rename, which is all
// that replaces anything. An existing file keeps its permission bits; a new one is made with
// `newFileMode` as narrowed by the umask (and the folder's default ACL), as open() would make
// it. Folders missing on the way are made (the program's own files).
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
struct std::is_error_code_enum<vtl::FolderRefusal> : std::true_type {};
template <>
struct std::is_error_code_enum<vtl::ReadRefusal> : std::true_type {};

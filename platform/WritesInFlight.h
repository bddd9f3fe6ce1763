#pragma once
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/async/Clock.h"

namespace vtl {

// The writes of the user's files under way in this process (an atomic replace, an appended
// line), each from its start to its end. A quit that cannot wait any longer for a disk that
// does not answer names them in its log as not saved, and removes the temporary files they
// made, so that a lost save neither passes unnoticed nor leaves its half behind.
class WriteInFlight {
  public:
    struct Seen {
        std::filesystem::path file;       // the file the write is for
        std::filesystem::path temporary;  // the file it writes first, if any
        std::string stage;                // what it does now: "writing", "flushing to disk", ...
    };

    // Counts as under way for the life of this object.
    explicit WriteInFlight(std::filesystem::path file);
    ~WriteInFlight();
    WriteInFlight(const WriteInFlight&) = delete;
    WriteInFlight& operator=(const WriteInFlight&) = delete;

    void temporary(const std::filesystem::path& made);
    void stage(const char* now);

    // The writes under way now, oldest first.
    static std::vector<Seen> now();

    // Removes each of `temporaries`, giving the disks `within` in all (an unlink on a hung
    // mount waits as long as its write does); returns those still there, or not known to
    // be gone, when the time is up. What is not done by then goes on unawaited.
    static std::vector<std::filesystem::path> removeTemporaries(const std::vector<std::filesystem::path>& temporaries,
                                                                Duration within);
    // Removes `temporaries` from a process of its own that outlives this one: a write held in
    // the kernel keeps its file (its inode) locked until its thread is let go, which a hard
    // network mount does only once the program has ended. It waits for each as long as the
    // kernel holds it, and no longer than `atMost` where the kernel lets it be interrupted.
    static void removeAfterTheEnd(const std::vector<std::filesystem::path>& temporaries, Duration atMost);

  private:
    std::list<Seen>::iterator at_;
};

// Removes the temporary files that atomic writes of `file` left beside it when the program
// ended in the middle of one (killed, or its quit could not wait for the disk): this user's
// regular files named as the write names them, ".<name>.<16 hex digits>" (and
// ".<name>.<more>.<16 hex digits>", the copies kept beside it), that no write holds (the
// atomic write locks its temporary file while it writes it). Returns those removed.
std::vector<std::filesystem::path> removeLeftTemporaries(const std::filesystem::path& file);

}  // namespace vtl

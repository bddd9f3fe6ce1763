#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/async/Clock.h"
#include "platform/async/OwnThreadCall.h"
#include "platform/async/WriterThread.h"

namespace vtl {

// The application's key-value settings store. "Data" values (bytes such as a JSON document)
// are stored as strings.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keys() const = 0;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::string> data(const std::string& key) const { return string(key); }
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;

    // Why changes are kept in memory only (the stored settings cannot be read, or the last
    // write failed); nothing while they are stored.
    virtual std::optional<std::string> storageProblem() const { return std::nullopt; }

    // Keeps `bytes` outside the store, beside it, under a name made of `label` and the time
    // (the newest few such copies of a label stay; the same bytes are kept once): for what is
    // too large to keep as a value. The name it was kept under, or nothing when this store
    // has no place beside it or the copy could not be written.
    virtual std::optional<std::string> keepCopyBeside(std::string_view label, std::string_view bytes) {
        (void)label;
        (void)bytes;
        return std::nullopt;
    }
};

class MemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

// A JSON object in one file, rewritten atomically (temp file, fsync, rename) after each change.
// A change is made in memory at once and saved on the store's own writer thread, in order, the
// newest values winning (changes made while a save runs are saved together by the next one):
// the caller never waits on the disk, whose fsync takes seconds on a network home or a busy
// disk. The destructor waits for the last save, so a change made just before the program quits
// is kept, within the quit's bound (a save still held past it is named in the log as not made).
// The file is read on a thread of its own, from the start, and waited for only when a value is
// first asked for, and then at most `readWithin` from the start: a file on a disk that does not
// answer (a network home whose server is gone) costs that wait and that thread, never the program.
// A read not back by then is given up: the store runs on defaults, is never written (the file
// may hold settings it never saw), and says so once in the log and by storageProblem().
// A missing file reads as empty. A file whose content is damaged (not a JSON object, nested
// deeper than kMaxJsonDepth, larger than kMaxFileBytes) reads as empty and is moved aside to
// "<name>.corrupt-<UTC time>" before anything overwrites it; the newest kKeptCopies such
// copies are kept. A file that is there but cannot be read (no permission, a link that cannot
// be followed, not a regular file) is never written: changes then live in memory only, and
// storageProblem() says why. When the file is a symbolic link (settings kept with the user's
// dotfiles), the file it leads to is the one replaced, so the link stays a link; as the write
// gate allows (WritableFolder): a folder of another owner or one others may write on the way,
// a link or a file of another owner (root over a user's folder, a link planted to someone
// else's file) is neither read nor written nor moved aside, said once in the log and by
// storageProblem(), and the settings live in memory. What is read, written, moved aside,
// removed (the temporaries an interrupted save left, the oldest kept copies) goes through the
// gate and the shared reader (readRegularFile). A new file is
// private (0600 before the umask): it records how the user works, and no one else's program
// reads it; an existing file keeps its mode.
class JsonFileUserDefaults final : public UserDefaults {
  public:
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    static constexpr std::size_t kKeptCopies = 3;
    // How long the settings are waited for, from the store's start.
    static constexpr Duration kReadWithin = std::chrono::seconds(2);
    // How a save reaches the disk: the atomic write, unless a test puts a slow or failing file
    // system in its place.
    using FileWriter = std::function<std::error_code(const std::filesystem::path&, std::string_view, mode_t)>;

    JsonFileUserDefaults(std::filesystem::path file, Log& log, const Clock& clock,
                         FileWriter write = writeFileAtomically, Duration readWithin = kReadWithin);
    // Waits for the saves still to be made.
    ~JsonFileUserDefaults() override;
    // $XDG_CONFIG_HOME/vantorel/defaults.json (or ~/.config/...).
    static std::filesystem::path standardPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;
    std::optional<std::string> storageProblem() const override;
    // Written at once, on the calling thread: it is asked for while the settings are loaded.
    std::optional<std::string> keepCopyBeside(std::string_view label, std::string_view bytes) override;

    // Returns once every change made before the call is saved, or its save has failed.
    void flush();

    const std::filesystem::path& file() const { return file_; }

  private:
    // What the read at start found, and what it has to say.
    struct Loaded {
        nlohmann::json values = nlohmann::json::object();
        std::optional<std::string> unreadable;
        bool corruptPending = false;
        std::vector<std::pair<LogLevel, std::string>> said;
    };
    // On the read's own thread: touches nothing of the store's.
    static Loaded load(const std::filesystem::path& file);
    // Takes what the read found, once, waiting for it until `readWithin_` from the start.
    void awaitLoad() const;
    void saveLaterLocked();
    // On the writer thread: the newest values to the disk, without holding the lock meanwhile.
    void save();
    // Why the save failed; nothing when it succeeded.
    std::optional<std::string> writeOut(const std::string& text);
    // Logs each new problem once, and its end.
    void reportProblem(const std::optional<std::string>& problem, const std::string& line);
    std::error_code moveCorruptFileAside();
    // Keeps the newest kKeptCopies of the files in `folder` named `prefix` or `prefix-...`.
    void pruneCopies(const WritableFolder& folder, const std::string& prefix);

    std::filesystem::path file_;
    Logger log_;
    const Clock& clock_;
    FileWriter write_;
    Duration readWithin_;
    TimePoint readStarted_;
    mutable std::once_flag loaded_;
    mutable std::unique_ptr<OwnThreadCall<Loaded>> reading_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    // Set once at start when the file is there but cannot be read, or its read did not come back
    // in time; nothing is written then.
    std::optional<std::string> unreadable_;
    std::optional<std::string> writeError_;
    bool saveQueued_ = false;
    // The writer thread's own (set at start, before it runs).
    bool corruptPending_ = false;
    std::optional<std::string> reportedProblem_;
    // Last: it finishes its saves and stops before anything they use goes.
    WriterThread writer_;
};

}  // namespace vtl

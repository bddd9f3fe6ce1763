#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/BoundedJson.h"
#include "platform/FileSystem.h"
#include "platform/WritesInFlight.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {
namespace {

// A regular file of at most `limit` bytes, whole; nothing when it cannot be read or is larger.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text(limit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += std::size_t(n);
    }
    ::close(fd);
    if (used > limit) return std::nullopt;
    text.resize(used);
    return text;
}

}  // namespace

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<nlohmann::json> MemoryUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryUserDefaults::set(const std::string& key, nlohmann::json v) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(v);
}

void MemoryUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

std::vector<std::string> MemoryUserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [k, v] : values_) out.push_back(k);
    return out;
}

std::filesystem::path JsonFileUserDefaults::standardPath() { return xdgConfigHome() / "vantorel" / "defaults.json"; }

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file, Log& log, const Clock& clock, FileWriter write,
                                           Duration readWithin)
    : file_(std::move(file)),
      log_(log.category("UserDefaults")),
      clock_(clock),
      write_(std::move(write)),
      readWithin_(readWithin),
      readStarted_(clock.continuousNow()),
      reading_(std::make_unique<OwnThreadCall<Loaded>>([file = file_] { return load(file); })) {}

// A read still out is left to its thread: there is nothing of it to keep.
JsonFileUserDefaults::~JsonFileUserDefaults() { flush(); }

void JsonFileUserDefaults::flush() {
    awaitLoad();
    writer_.flush();
}

void JsonFileUserDefaults::awaitLoad() const {
    std::call_once(loaded_, [this] {
        const Duration waited = clock_.continuousNow() - readStarted_;
        std::optional<Loaded> loaded = reading_->waitFor(std::max(Duration::zero(), readWithin_ - waited));
        reading_.reset();
        // Filled once, here, before any value is read or any save runs.
        auto& self = const_cast<JsonFileUserDefaults&>(*this);
        const std::lock_guard lock(mutex_);
        if (!loaded) {
            self.unreadable_ = fmt::format("{} did not answer within {:g} s (its disk does not answer)", file_.string(),
                                           toSeconds(readWithin_));
            log_.error(
                "Settings file {} could not be read within {:g} s (its disk does not answer); running on "
                "defaults and never writing it",
                file_.string(), toSeconds(readWithin_));
            return;
        }
        for (auto& [level, line] : loaded->said) log_.write(level, std::move(line));
        self.values_ = std::move(loaded->values);
        self.unreadable_ = std::move(loaded->unreadable);
        self.corruptPending_ = loaded->corruptPending;
    });
}

JsonFileUserDefaults::Loaded JsonFileUserDefaults::load(const std::filesystem::path& file) {
    Loaded out;
    auto say = [&](LogLevel level, std::string line) { out.said.emplace_back(level, std::move(line)); };
    // A save cut short when the program last ended (killed, or its quit could not wait for the
    // disk) left its temporary file beside the settings: it holds nothing the file lacks.
    for (const auto& left : removeLeftTemporaries(file))
        say(LogLevel::notice,
            fmt::format("Removed {}, left by a save of the settings that did not finish", left.string()));
    auto cannotRead = [&](std::string why) {
        out.unreadable = fmt::format("{} cannot be read: {}", file.string(), why);
        say(LogLevel::error,
            fmt::format("Settings file {} cannot be read ({}); running on defaults and never overwriting it",
                        file.string(), why));
    };
    // A file the store may not write is not read either: taken as damaged, it would be moved
    // aside at the first save, and a link of someone else's may lead to any file at all.
    auto notUsed = [&](const std::filesystem::path& at, const std::error_code& why) {
        out.unreadable = fmt::format("{} is not used ({}: {})", file.string(), at.string(), why.message());
        say(LogLevel::error,
            fmt::format("Settings file {} is not used ({}: {}); running on defaults and never writing it",
                        file.string(), at.string(), why.message()));
    };
    const WriteTarget target = writeTarget(file);
    if (target.refused && target.refused.category() == writeRefusalCategory()) {
        // A FIFO or a device in its place is read by no one: not a regular file, as ever.
        if (target.refused == WriteRefusal::notARegularFile)
            cannotRead("it is not a regular file");
        else
            notUsed(target.path, target.refused);
        return out;
    }
    // O_NONBLOCK: a FIFO in its place must not hold start-up until someone writes to it.
    // O_NOFOLLOW: the chain was looked at; a link put at its end since is not followed.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    int fd = target.refused ? -1 : ::open(target.path.c_str(), flags);
    if (fd < 0) {
        const int err = target.refused ? target.refused.value() : errno;
        struct stat st {};
        if (err == ENOENT && ::lstat(file.c_str(), &st) != 0) return out;  // nothing stored yet
        cannotRead(err == ENOENT ? std::string("it is a link to nothing") : std::string(std::strerror(err)));
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cannotRead("it is not a regular file");
        return out;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        notUsed(target.path, WriteRefusal::fileOfAnotherUser);
        return out;
    }
    // One byte more than allowed tells a file at the limit from one beyond it.
    std::string text(kMaxFileBytes + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            cannotRead(std::strerror(err));
            return out;
        }
        if (n == 0) break;
        used += std::size_t(n);
    }
    ::close(fd);
    text.resize(used);

    nlohmann::json parsed;
    if (used <= kMaxFileBytes) parsed = parseBoundedJson(text);
    if (used <= kMaxFileBytes && parsed.is_object()) {
        out.values = std::move(parsed);
        return out;
    }
    out.corruptPending = true;
    const std::string why = used > kMaxFileBytes ? fmt::format("larger than {} bytes", kMaxFileBytes)
                                                 : fmt::format("not a JSON object of at most {} levels", kMaxJsonDepth);
    say(LogLevel::error,
        fmt::format("Settings file {} is damaged ({}); starting empty and keeping a copy on first save", file.string(),
                    why));
    return out;
}

std::optional<std::string> JsonFileUserDefaults::storageProblem() const {
    awaitLoad();
    std::lock_guard lock(mutex_);
    return unreadable_ ? unreadable_ : writeError_;
}

std::optional<nlohmann::json> JsonFileUserDefaults::value(const std::string& key) const {
    awaitLoad();
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonFileUserDefaults::set(const std::string& key, nlohmann::json v) {
    awaitLoad();
    std::lock_guard lock(mutex_);
    values_[key] = std::move(v);
    saveLaterLocked();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    awaitLoad();
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) saveLaterLocked();
}

std::vector<std::string> JsonFileUserDefaults::keys() const {
    awaitLoad();
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
    return out;
}

void JsonFileUserDefaults::pruneCopies(const std::filesystem::path& folder, const std::string& prefix) {
    namespace fs = std::filesystem;
    // Names sort by time (an older unstamped copy first); only the newest few stay.
    std::error_code ec;
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only copies of this user's own: a name of the pattern that someone else put in a
        // shared folder is not this store's to remove.
        if (name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '-') &&
            !checkReplaceable(it->path()))
            copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 0; i + kKeptCopies < copies.size(); ++i) fs::remove(copies[i], ec);
}

std::error_code JsonFileUserDefaults::moveCorruptFileAside(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    // Only this user's own damaged file is renamed: whatever stands under the name now.
    if (auto refused = checkReplaceable(target)) return refused;
    const std::string prefix = target.filename().string() + ".corrupt";
    const std::string base = prefix + "-" + iso8601UTC(clock_.wallNow(), Iso8601::compact);
    fs::path aside = target.parent_path() / base;
    std::error_code ec;
    for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n)
        aside = target.parent_path() / fmt::format("{}-{}", base, n);
    sysfs::ReadWatch::writing(aside);
    fs::rename(target, aside, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};  // gone meanwhile: nothing to keep
    if (ec) return ec;
    log_.notice("Kept the damaged settings file as {}", aside.filename().string());
    pruneCopies(target.parent_path(), prefix);
    return {};
}

std::optional<std::string> JsonFileUserDefaults::keepCopyBeside(std::string_view label, std::string_view bytes) {
    namespace fs = std::filesystem;
    awaitLoad();
    std::lock_guard lock(mutex_);
    if (unreadable_) return std::nullopt;
    const fs::path folder = file_.parent_path();
    const std::string prefix = file_.filename().string() + "." + std::string(label);
    std::error_code ec;
    // Kept at an earlier start: the same bytes once.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.size() == prefix.size() || name[prefix.size()] != '-') continue;
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || it->file_size(sizeError) != bytes.size()) continue;
        if (auto text = readSmallFile(it->path(), bytes.size()); text && *text == bytes) return name;
    }
    const std::string base = prefix + "-" + iso8601UTC(clock_.wallNow(), Iso8601::compact);
    fs::path copy = folder / base;
    for (int n = 1; fs::symlink_status(copy, ec).type() != fs::file_type::not_found; ++n)
        copy = folder / fmt::format("{}-{}", base, n);
    if (auto error = writeFileAtomically(copy, bytes, 0600)) {
        log_.error("Could not keep a copy of {} beside the settings file: {}", label, error.message());
        return std::nullopt;
    }
    pruneCopies(folder, prefix);
    return copy.filename().string();
}

void JsonFileUserDefaults::saveLaterLocked() {
    if (unreadable_) return;  // the user's file stays as it is; changes live in memory
    // A save already queued takes the newest values when it runs.
    if (saveQueued_) return;
    saveQueued_ = true;
    writer_.submit([this] { save(); });
}

void JsonFileUserDefaults::save() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        saveQueued_ = false;
        // Compact: what is written is never larger than the values it holds.
        text = values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto problem = writeOut(text);
    std::lock_guard lock(mutex_);
    writeError_ = std::move(problem);
}

std::optional<std::string> JsonFileUserDefaults::writeOut(const std::string& text) {
    const WriteTarget to = writeTarget(file_);
    const std::filesystem::path& target = to.path;
    if (to.refused) {
        // Changed since it was read: left as it is, as the write would leave it.
        const std::string why = to.refused.message();
        std::string problem = fmt::format("{} cannot be written: {}", target.string(), why);
        reportProblem(problem, fmt::format("Could not write settings to {}: {}", target.string(), why));
        return problem;
    }
    if (corruptPending_) {
        if (auto error = moveCorruptFileAside(target)) {
            // Never overwrite what could not be kept aside.
            std::string problem =
                fmt::format("{} is damaged and could not be kept aside: {}", target.string(), error.message());
            reportProblem(problem, fmt::format("Could not keep a copy of the damaged settings file {}: {}; it is "
                                               "left as it is and settings are not saved",
                                               target.string(), error.message()));
            return problem;
        }
        corruptPending_ = false;
    }
    if (auto error = write_(file_, text, 0600)) {
        std::string problem = fmt::format("{} cannot be written: {}", target.string(), error.message());
        reportProblem(problem, fmt::format("Could not write settings to {}: {}", target.string(), error.message()));
        return problem;
    }
    reportProblem(std::nullopt, {});
    return std::nullopt;
}

void JsonFileUserDefaults::reportProblem(const std::optional<std::string>& problem, const std::string& line) {
    // One line per new problem, not one per change of a setting.
    if (problem == reportedProblem_) return;
    if (problem)
        log_.error("{}", line);
    else
        log_.notice("Settings are saved to {} again", writeTarget(file_).path.string());
    reportedProblem_ = problem;
}

}  // namespace vtl

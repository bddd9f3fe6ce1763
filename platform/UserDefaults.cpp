#include "platform/UserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "platform/BoundedJson.h"
#include "platform/FileSystem.h"
#include "platform/WritesInFlight.h"
#include "platform/linux/ReadWatch.h"

namespace vtl {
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
    if (target.refused == WriteRefusal::notARegularFile) {
        // A FIFO or a device in its place is read by no one: not a regular file, as ever.
        cannotRead("it is not a regular file");
        return out;
    }
    if (target.refused.category() == writeRefusalCategory() || target.refused.category() == folderRefusalCategory()) {
        notUsed(target.path, target.refused);
        return out;
    }
    if (target.refused) {
        cannotRead(target.refused.message());
        return out;
    }
    // Not following a link: the chain was looked at; a link put at its end since is not followed.
    const FileContents read = readRegularFile(target.path, kMaxFileBytes, {.followLink = false, .owner = ::geteuid()});
    if (read.error == ReadRefusal::notARegularFile) {
        cannotRead("it is not a regular file");
        return out;
    }
    if (read.error == ReadRefusal::fileOfAnotherUser) {
        notUsed(target.path, WriteRefusal::fileOfAnotherUser);
        return out;
    }
    const bool tooLarge = read.error == ReadRefusal::tooLarge;
    if (read.error && !tooLarge) {
        struct stat st {};
        if (read.error == std::errc::no_such_file_or_directory && ::lstat(file.c_str(), &st) != 0)
            return out;  // nothing stored yet
        cannotRead(read.error == std::errc::no_such_file_or_directory ? std::string("it is a link to nothing")
                                                                      : read.error.message());
        return out;
    }
    const std::string& text = read.text;

    nlohmann::json parsed;
    if (!tooLarge) parsed = parseBoundedJson(text);
    if (!tooLarge && parsed.is_object()) {
        out.values = std::move(parsed);
        return out;
    }
    out.corruptPending = true;
    const std::string why = tooLarge ? fmt::format("larger than {} bytes", kMaxFileBytes)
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

void JsonFileUserDefaults::pruneCopies(const WritableFolder& folder, const std::string& prefix) {
    // Names sort by time (an older unstamped copy first); only the newest few stay.
    std::vector<std::string> copies;
    for (std::string& name : folder.entries()) {
        // Only copies of this user's own: a name of the pattern that someone else put in a
        // shared folder is not this store's to remove.
        if (name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '-') &&
            !folder.checkReplaceable(name))
            copies.push_back(std::move(name));
    }
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 0; i + kKeptCopies < copies.size(); ++i) (void)folder.remove(copies[i]);
}

std::error_code JsonFileUserDefaults::moveCorruptFileAside() {
    // Only this user's own damaged file is renamed, in a folder the write gate allows:
    // whatever stands under the name now.
    const WritableFolder folder = WritableFolder::reach(file_);
    if (folder.error()) return folder.error();
    const std::string prefix = folder.name() + ".corrupt";
    const std::string base = prefix + "-" + iso8601UTC(clock_.wallNow(), Iso8601::compact);
    std::string aside = base;
    std::error_code ec;
    for (int n = 1;; ++n) {
        sysfs::ReadWatch::writing(folder.folder() / aside);
        ec = folder.rename(folder.name(), aside);
        if (ec != std::errc::file_exists) break;
        aside = fmt::format("{}-{}", base, n);
    }
    if (ec == std::errc::no_such_file_or_directory) return {};  // gone meanwhile: nothing to keep
    if (ec) return ec;
    log_.notice("Kept the damaged settings file as {}", aside);
    pruneCopies(folder, prefix);
    return {};
}

std::optional<std::string> JsonFileUserDefaults::keepCopyBeside(std::string_view label, std::string_view bytes) {
    awaitLoad();
    std::lock_guard lock(mutex_);
    if (unreadable_) return std::nullopt;
    const WritableFolder folder = WritableFolder::reach(file_);
    if (folder.error()) {
        log_.error("Could not keep a copy of {} beside the settings file: {}", label, folder.error().message());
        return std::nullopt;
    }
    const std::string prefix = file_.filename().string() + "." + std::string(label);
    const std::vector<std::string> names = folder.entries();
    // Kept at an earlier start: the same bytes once.
    for (const std::string& name : names) {
        if (!name.starts_with(prefix) || name.size() == prefix.size() || name[prefix.size()] != '-') continue;
        const FileContents kept =
            readRegularFile(folder.folder() / name, bytes.size(), {.followLink = false, .owner = ::geteuid()});
        if (!kept.error && kept.text == bytes) return name;
    }
    const std::string base = prefix + "-" + iso8601UTC(clock_.wallNow(), Iso8601::compact);
    std::string copy = base;
    for (int n = 1; std::find(names.begin(), names.end(), copy) != names.end(); ++n)
        copy = fmt::format("{}-{}", base, n);
    if (auto error = writeFileAtomically(folder.folder() / copy, bytes, 0600)) {
        log_.error("Could not keep a copy of {} beside the settings file: {}", label, error.message());
        return std::nullopt;
    }
    pruneCopies(folder, prefix);
    return copy;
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
        if (auto error = moveCorruptFileAside()) {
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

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

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file, Log& log, const Clock& clock)
    : file_(std::move(file)), log_(log.category("UserDefaults")), clock_(clock) {
    load();
}

void JsonFileUserDefaults::load() {
    auto cannotRead = [&](std::string why) {
        unreadable_ = fmt::format("{} cannot be read: {}", file_.string(), why);
        log_.error("Settings file {} cannot be read ({}); running on defaults and never overwriting it", file_.string(),
                   why);
    };
    // O_NONBLOCK: a FIFO in its place must not hold start-up until someone writes to it.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENOENT && ::lstat(file_.c_str(), &st) != 0) return;  // nothing stored yet
        cannotRead(err == ENOENT ? std::string("it is a link to nothing") : std::string(std::strerror(err)));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cannotRead("it is not a regular file");
        return;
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
            return;
        }
        if (n == 0) break;
        used += std::size_t(n);
    }
    ::close(fd);
    text.resize(used);

    nlohmann::json parsed;
    if (used <= kMaxFileBytes) parsed = parseBoundedJson(text);
    if (used <= kMaxFileBytes && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    corruptPending_ = true;
    const std::string why = used > kMaxFileBytes ? fmt::format("larger than {} bytes", kMaxFileBytes)
                                                 : fmt::format("not a JSON object of at most {} levels", kMaxJsonDepth);
    log_.error("Settings file {} is damaged ({}); starting empty and keeping a copy on first save", file_.string(),
               why);
}

std::optional<std::string> JsonFileUserDefaults::storageProblem() const {
    std::lock_guard lock(mutex_);
    return unreadable_ ? unreadable_ : writeError_;
}

std::optional<nlohmann::json> JsonFileUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonFileUserDefaults::set(const std::string& key, nlohmann::json v) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(v);
    saveLocked();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) saveLocked();
}

std::vector<std::string> JsonFileUserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
    return out;
}

bool JsonFileUserDefaults::moveCorruptFileAsideLocked() {
    namespace fs = std::filesystem;
    const std::string prefix = file_.filename().string() + ".corrupt";
    const std::string base = prefix + "-" + utcStamp(clock_.wallNow());
    fs::path aside = file_.parent_path() / base;
    std::error_code ec;
    for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n)
        aside = file_.parent_path() / fmt::format("{}-{}", base, n);
    fs::rename(file_, aside, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log_.error("Could not keep a copy of the damaged settings file: {}", ec.message());
        return false;
    }
    log_.notice("Kept the damaged settings file as {}", aside.filename().string());

    // Names sort by time (an older unstamped copy first); only the newest few stay.
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(file_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '-'))
            copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 0; i + kKeptCopies < copies.size(); ++i) fs::remove(copies[i], ec);
    return true;
}

void JsonFileUserDefaults::saveLocked() {
    if (unreadable_) return;  // the user's file stays as it is; changes live in memory
    auto failed = [&](std::string why) {
        // One line per new problem, not one per change of a setting.
        if (writeError_ != why) log_.error("Could not write settings: {}", why);
        writeError_ = std::move(why);
    };
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (corruptPending_) {
        if (!moveCorruptFileAsideLocked()) {
            failed("the damaged settings file could not be kept aside");
            return;  // never overwrite what we could not save aside
        }
        corruptPending_ = false;
    }
    // Compact: what is written is never larger than the values it holds.
    const std::string text = values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto error = writeFileAtomically(file_, text, 0600)) {
        failed(error.message());
        return;
    }
    writeError_.reset();
}

}  // namespace vtl

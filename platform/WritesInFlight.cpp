#include "platform/WritesInFlight.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/FileSystem.h"

namespace vtl {
namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: a writer thread still in a write when the program ends at once still
// leaves its entry.
std::list<WriteInFlight::Seen>& registry() {
    static auto* writes = new std::list<WriteInFlight::Seen>();
    return *writes;
}

}  // namespace

WriteInFlight::WriteInFlight(std::filesystem::path file) {
    Seen seen{std::move(file), {}, "opening"};
    const std::lock_guard lock(registryMutex());
    at_ = registry().insert(registry().end(), std::move(seen));
}

WriteInFlight::~WriteInFlight() {
    const std::lock_guard lock(registryMutex());
    registry().erase(at_);
}

void WriteInFlight::temporary(const std::filesystem::path& made) {
    const std::lock_guard lock(registryMutex());
    at_->temporary = made;
}

void WriteInFlight::stage(const char* now) {
    const std::lock_guard lock(registryMutex());
    at_->stage = now;
}

std::vector<WriteInFlight::Seen> WriteInFlight::now() {
    const std::lock_guard lock(registryMutex());
    return {registry().begin(), registry().end()};
}

std::vector<std::filesystem::path> WriteInFlight::removeTemporaries(
    const std::vector<std::filesystem::path>& temporaries, Duration within) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> gone;
        std::size_t done = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->gone.assign(temporaries.size(), false);
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        // One thread each, left behind if its unlink does not come back: the program is ending.
        std::thread([shared, i, file = temporaries[i]] {
            const bool gone = ::unlink(file.c_str()) == 0 || errno == ENOENT;
            const std::lock_guard lock(shared->mutex);
            shared->gone[i] = gone;
            ++shared->done;
            shared->changed.notify_all();
        }).detach();
    }
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, within, [&] { return shared->done == temporaries.size(); });
    std::vector<std::filesystem::path> left;
    for (std::size_t i = 0; i < temporaries.size(); ++i)
        if (!shared->gone[i]) left.push_back(temporaries[i]);
    return left;
}

void WriteInFlight::removeAfterTheEnd(const std::vector<std::filesystem::path>& temporaries, Duration atMost) {
    if (temporaries.empty()) return;
    // Made before the fork: the child of a threaded process only makes calls that allocate
    // nothing.
    std::vector<std::string> paths;
    for (const auto& t : temporaries) paths.push_back(t.string());
    std::vector<const char*> names;
    for (const auto& p : paths) names.push_back(p.c_str());
    const unsigned seconds = unsigned(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(atMost).count()));
    if (::fork() != 0) return;
    // Nothing of the program's stays open in it: not its display connection (its windows go
    // with the program), not a write's descriptor (whose lock would keep the file from the
    // next start's clean-up).
    ::close_range(3, ~0U, 0);
    ::alarm(seconds);
    for (const char* name : names) ::unlink(name);
    ::_exit(0);
}

std::vector<std::filesystem::path> removeLeftTemporaries(const std::filesystem::path& file) {
    // Our writes never went through a name the gate refuses, so nothing of ours is beside it.
    const WritableFolder folder = WritableFolder::reach(file);
    if (folder.error()) return {};
    std::string prefix(1, '.');
    prefix.append(folder.name().substr(0, 200)).push_back('.');
    constexpr std::size_t kSuffix = 16;  // the atomic write's random hex digits
    std::vector<std::filesystem::path> removed;
    for (const std::string& name : folder.entries()) {
        if (name.size() < prefix.size() + kSuffix || !name.starts_with(prefix) ||
            name[name.size() - kSuffix - 1] != '.' ||
            name.find_first_not_of("0123456789abcdef", name.size() - kSuffix) != std::string::npos)
            continue;
        // Only a regular file of this user's that no write holds: never a link, never a file
        // another copy of the program is still writing.
        const int fd =
            ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (ours && !folder.remove(name)) removed.push_back(folder.folder() / name);
        ::close(fd);
    }
    return removed;
}

}  // namespace vtl

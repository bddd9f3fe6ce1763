#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/ReadWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

namespace vtl {

namespace {

// Reads a file below `dirFd` with one open and one read into `buffer`; the text read, or
// nothing when the file cannot be opened or read. A file larger than the buffer yields its
// beginning, which holds every field read here.
template <std::size_t N>
std::optional<std::string_view> readFrom(int fd, std::array<char, N>& buffer) {
    sysfs::ReadWatch::readingDescriptor(fd);
    ssize_t n;
    do {
        n = ::pread(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    return std::string_view(buffer.data(), std::size_t(n));
}

int openBelow(int dirFd, const char* relative) {
    return ::openat(dirFd, relative, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

template <std::size_t N>
std::optional<std::string_view> readOnce(int dirFd, const char* relative, std::array<char, N>& buffer) {
    const int fd = openBelow(dirFd, relative);
    if (fd < 0) return std::nullopt;
    auto text = readFrom(fd, buffer);
    ::close(fd);
    return text;
}

// The descriptors kept by every reader of this process together: the budget is the process's,
// however many readers it has. Two readers each keeping half the limit would leave nothing
// for the rest of the program on a machine with a few hundred processes.
std::atomic<std::size_t> keptInProcess{0};

bool reserveKept(std::size_t budget) {
    std::size_t kept = keptInProcess.load(std::memory_order_relaxed);
    do {
        if (kept + 2 > budget) return false;
    } while (!keptInProcess.compare_exchange_weak(kept, kept + 2, std::memory_order_relaxed));
    return true;
}

std::size_t halfTheDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
    return std::size_t(limit.rlim_cur / 2);
}

template <class T>
bool parseNumber(std::string_view token, T& out) {
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && end == token.data() + token.size();
}

// The next space-separated token of `text`, removed from it.
std::string_view nextToken(std::string_view& text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    std::size_t end = text.find_first_of(" \n");
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return token;
}

std::optional<std::int32_t> pidFromName(const char* name) {
    std::int32_t pid = 0;
    std::string_view text(name);
    if (text.empty() || !parseNumber(text, pid) || pid < 1) return std::nullopt;
    return pid;
}

// "<pid>/<file>" into `out`.
const char* entryPath(char (&out)[64], std::int32_t pid, std::string_view file) {
    auto [end, ec] = std::to_chars(out, out + 20, pid);
    (void)ec;
    *end++ = '/';
    for (char c : file) *end++ = c;
    *end = '\0';
    return out;
}

// The entries of a folder below `dirFd` whose names are positive numbers (pids, thread ids),
// in the kernel's order, into `out`; false when the folder cannot be read.
bool numericEntries(int dirFd, const char* relative, std::vector<std::int32_t>& out) {
    out.clear();
    const int fd = ::openat(dirFd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) sysfs::ReadWatch::readingDescriptor(fd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir))
        if (auto id = pidFromName(entry->d_name)) out.push_back(*id);
    ::closedir(dir);
    return true;
}

}  // namespace

LinuxProcessInfo::LinuxProcessInfo(const std::filesystem::path& root)
    : LinuxProcessInfo(root, static_cast<std::uint32_t>(::getuid()), ::geteuid() == 0) {}

LinuxProcessInfo::LinuxProcessInfo(const std::filesystem::path& root, std::uint32_t ownUid, bool readsEveryPath)
    : procPath_(root / "proc"),
      descriptorBudget_(halfTheDescriptorLimit()),
      ownUid_(ownUid),
      readsEveryPath_(readsEveryPath),
      ticksPerSecond_(::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100),
      pageSize_(::sysconf(_SC_PAGESIZE) > 0 ? std::uint64_t(::sysconf(_SC_PAGESIZE)) : 4096) {}

LinuxProcessInfo::~LinuxProcessInfo() {
    for (auto& [pid, known] : known_) forget(known);
    if (const int fd = procFd_.load(); fd >= 0) ::close(fd);
}

int LinuxProcessInfo::procFd() {
    int fd = procFd_.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    const int opened = ::open(procPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return -1;
    struct statfs fs {};
    // Every thread that opens it finds the same, so the flag is settled before any descriptor
    // is handed out.
    isProcfs_.store(::fstatfs(opened, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC, std::memory_order_release);
    // Another thread may have opened it meanwhile: keep one descriptor.
    if (procFd_.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) return opened;
    ::close(opened);
    return fd;
}

bool LinuxProcessInfo::processIds(std::vector<std::int32_t>& out) {
    out.clear();
    {
        // A new pass: forget the processes the last pass did not read.
        std::lock_guard lock(knownMutex_);
        ++pass_;
        for (auto it = known_.begin(); it != known_.end();) {
            if (it->second.pass + 1 >= pass_) {
                ++it;
                continue;
            }
            forget(it->second);
            it = known_.erase(it);
        }
    }
    // A directory stream of its own ("."): the shared descriptor's offset must not move.
    const int dir = procFd();
    return dir >= 0 && numericEntries(dir, ".", out);
}

bool LinuxProcessInfo::parseStat(std::string_view text, std::uint64_t pageSize, Record& record,
                                 std::pair<std::uint64_t, std::uint64_t>* codeRange) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    std::string_view rest = text.substr(close + 1);
    // Fields after the name, counted from the state (field 3 of the line).
    std::uint64_t utime = 0, stime = 0, start = 0, rssPages = 0, flags = 0;
    std::int32_t nice = 0;
    int threads = 0;
    for (int field = 3; field <= 24; ++field) {
        std::string_view token = nextToken(rest);
        if (token.empty()) return false;
        bool ok = true;
        switch (field) {
            case 9: ok = parseNumber(token, flags); break;
            case 14: ok = parseNumber(token, utime); break;
            case 15: ok = parseNumber(token, stime); break;
            case 19: ok = parseNumber(token, nice); break;
            case 20: ok = parseNumber(token, threads); break;
            case 22: ok = parseNumber(token, start); break;
            case 24: ok = parseNumber(token, rssPages); break;
            default: break;
        }
        if (!ok) return false;
    }
    if (codeRange) {
        // Start and end of code (fields 26 and 27); a short line or a bad number leaves zeros.
        *codeRange = {0, 0};
        nextToken(rest);  // 25: resident limit
        std::uint64_t startCode = 0, endCode = 0;
        if (parseNumber(nextToken(rest), startCode) && parseNumber(nextToken(rest), endCode))
            *codeRange = {startCode, endCode};
    }
    record.name.assign(text.substr(open + 1, close - open - 1));
    record.cpuTicks = utime + stime;
    record.nice = nice;
    record.threadCount = threads;
    record.startTime = start;
    record.residentBytes = rssPages * pageSize;
    constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
    record.isKernelThread = (flags & kKernelThreadFlag) != 0;
    return true;
}

std::optional<std::uint32_t> LinuxProcessInfo::parseEffectiveUid(std::string_view text) {
    // The name line escapes newlines, so every line here starts where it seems to.
    std::size_t at = text.starts_with("Uid:") ? 0 : text.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at + (text[at] == '\n' ? 5 : 4));
    line = line.substr(0, line.find('\n'));
    auto tokenOf = [](std::string_view& s) {
        std::size_t b = s.find_first_not_of(" \t");
        if (b == std::string_view::npos) return std::string_view();
        s.remove_prefix(b);
        std::size_t e = s.find_first_of(" \t");
        std::string_view t = s.substr(0, e);
        s.remove_prefix(e == std::string_view::npos ? s.size() : e);
        return t;
    };
    tokenOf(line);  // real
    std::uint32_t effective = 0;
    if (!parseNumber(tokenOf(line), effective)) return std::nullopt;
    return effective;
}

std::string_view LinuxProcessInfo::withoutDeletedMark(std::string_view target) {
    constexpr std::string_view mark = " (deleted)";
    if (target.ends_with(mark)) target.remove_suffix(mark.size());
    return target;
}

std::string LinuxProcessInfo::fullName(std::string_view cut, std::string_view cmdline,
                                       const std::optional<std::string>& executable) {
    auto baseName = [](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    auto completes = [cut](std::string_view name) { return name.size() > cut.size() && name.starts_with(cut); };
    if (const std::string_view program = baseName(cmdline.substr(0, cmdline.find('\0'))); completes(program))
        return std::string(program);
    if (executable) {
        if (const std::string_view program = baseName(withoutDeletedMark(*executable)); completes(program))
            return std::string(program);
    }
    return std::string(cut);
}

void LinuxProcessInfo::forget(Known& known) {
    if (known.statFd < 0) return;
    ::close(known.statFd);
    ::close(known.dirFd);
    known.statFd = -1;
    known.dirFd = -1;
    keptInProcess.fetch_sub(2, std::memory_order_relaxed);
}

ProcessInfo::Record LinuxProcessInfo::read(std::int32_t pid) {
    Record record;
    record.pid = pid;
    const int dir = procFd();
    if (dir < 0) return record;
    const bool procfs = isProcfs_.load(std::memory_order_relaxed);
    char path[64];
    std::lock_guard lock(knownMutex_);
    Known& known = known_[pid];
    known.pass = pass_;
    std::pair<std::uint64_t, std::uint64_t> codeRange;
    {
        std::array<char, 2048> buffer;
        std::optional<std::string_view> text;
        if (known.statFd >= 0) {
            text = readFrom(known.statFd, buffer);
            // Gone: whatever has the pid now is another process.
            if (!text) {
                forget(known);
                known = Known{};
                known.pass = pass_;
            }
        }
        if (known.statFd < 0 && procfs && reserveKept(descriptorBudget_)) {
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, pid);
            (void)ec;
            *end = '\0';
            const int folder = ::openat(dir, digits, O_PATH | O_DIRECTORY | O_CLOEXEC);
            const int fd = folder >= 0 ? openBelow(folder, "stat") : -1;
            if (fd >= 0) text = readFrom(fd, buffer);
            if (text) {
                known.dirFd = folder;
                known.statFd = fd;
            } else {
                if (fd >= 0) ::close(fd);
                if (folder >= 0) ::close(folder);
                keptInProcess.fetch_sub(2, std::memory_order_relaxed);
            }
        } else if (known.statFd < 0) {
            const int fd = openBelow(dir, entryPath(path, pid, "stat"));
            if (fd >= 0) {
                text = readFrom(fd, buffer);
                ::close(fd);
            }
        }
        // Unreadable: the process has ended, and nothing else of it can be read either.
        if (!text || !parseStat(*text, pageSize_, record, &codeRange)) return record;
    }
    if (known.dirFd >= 0) {
        struct stat folder {};
        if (::fstat(known.dirFd, &folder) == 0) record.uid = std::uint32_t(folder.st_uid);
    } else if (procfs) {
        struct stat folder {};
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, pid);
        (void)ec;
        *end = '\0';
        if (::fstatat(dir, digits, &folder, AT_SYMLINK_NOFOLLOW) == 0) record.uid = std::uint32_t(folder.st_uid);
    } else {
        // The uid line comes early; the rest of the file is not needed.
        std::array<char, 1024> buffer;
        if (auto text = readOnce(dir, entryPath(path, pid, "status"), buffer)) record.uid = parseEffectiveUid(*text);
    }
    if (record.uid && (readsEveryPath_ || *record.uid == ownUid_)) readExecutable(known, dir, pid, codeRange, record);
    // A cut name: the command line is readable for every process.
    if (record.name.size() == kCutNameLength && !record.isKernelThread) {
        if (!known.hasFullName || known.cutName != record.name || known.nameStartTime != *record.startTime ||
            known.nameCodeRange != codeRange) {
            std::array<char, 4096> buffer;
            std::optional<std::string_view> cmdline =
                known.dirFd >= 0 ? readOnce(known.dirFd, "cmdline", buffer)
                                 : readOnce(dir, entryPath(path, pid, "cmdline"), buffer);
            known.fullName = fullName(record.name, cmdline.value_or(std::string_view()), record.executablePath);
            known.cutName = record.name;
            known.nameStartTime = *record.startTime;
            known.nameCodeRange = codeRange;
            // Kept while the image stays, as the executable is (an image still being loaded
            // shows a code range of zero).
            known.hasFullName = codeRange != std::pair<std::uint64_t, std::uint64_t>{0, 0};
        }
        record.name = known.fullName;
    }
    return record;
}

void LinuxProcessInfo::readExecutable(Known& known, int dir, std::int32_t pid,
                                      const std::pair<std::uint64_t, std::uint64_t>& codeRange, Record& record) {
    char path[64];
    if (!known.hasExecutable || known.startTime != *record.startTime || known.codeRange != codeRange) {
        known.executable.reset();
        std::array<char, 4097> buffer;
        const ssize_t n = known.dirFd >= 0
                              ? ::readlinkat(known.dirFd, "exe", buffer.data(), buffer.size())
                              : ::readlinkat(dir, entryPath(path, pid, "exe"), buffer.data(), buffer.size());
        // A target that fills the buffer may have been cut: no path rather than a wrong one.
        if (n > 0 && std::size_t(n) < buffer.size())
            known.executable.emplace(withoutDeletedMark(std::string_view(buffer.data(), std::size_t(n))));
        // A code range of zero is an image still being loaded by exec (or none): the next
        // exec may show zero again, so such a path is read afresh rather than kept.
        known.hasExecutable = codeRange != std::pair<std::uint64_t, std::uint64_t>{0, 0};
        known.startTime = *record.startTime;
        known.codeRange = codeRange;
    }
    record.executablePath = known.executable;
}

std::optional<std::vector<std::int32_t>> LinuxProcessInfo::threadIds(std::int32_t pid) {
    char path[64];
    std::vector<std::int32_t> ids;
    const int dir = procFd();
    if (dir < 0 || !numericEntries(dir, entryPath(path, pid, "task"), ids)) return std::nullopt;
    std::sort(ids.begin(), ids.end());
    return ids;
}

int LinuxProcessInfo::setThreadNice(std::int32_t tid, int nice) {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

}  // namespace vtl

// A folder whose disk does not answer, for the tests of what the program does then: a small
// file system in memory, mounted with FUSE, one folder deep, in which the chosen calls never
// come back (a write, an fsync, a read of a chosen file, a look at a chosen name, an unlink) or
// take a given time (an fsync), as on a hard network mount whose server is gone or a sensor
// behind a hung bus.
//
//   vantorel_hanging_fs <mountpoint> [options]
//     --hang write|fsync|unlink|read:<name>|lookup:<name>
//                                             that call never comes back (repeatable); a lookup
//                                             is any look at the name (stat, open)
//     --slow-fsync <ms>                       an fsync takes <ms>
//     --file <name>=<content>                 a file there from the start (repeatable)
//
// A held call is answered (EINTR) only once the thread that made it is being killed, as a
// hard network mount lets a process end but nothing else interrupt its call: so the program
// under test can end, and cannot get its call back any other way. Prints MOUNTED once the
// folder is there and "HELD <call> <file>" for each call it holds; after SIGUSR1 the disk is
// back: the calls it held fail (EIO) and no new call is held or slowed. It unmounts on SIGTERM,
// SIGINT or SIGHUP.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Node {
    std::string name;
    std::string data;
    mode_t mode = S_IFREG | 0644;
    bool gone = false;
    timespec changed{};
};

struct Held {
    fuse_req_t req;
    pid_t tid;
    std::optional<Clock::time_point> answerAt;  // a slow call: answered then with success
};

std::mutex g_mutex;
std::vector<Node> g_nodes;  // inode i + 2; inode 1 is the folder
std::vector<Held> g_held;
std::set<std::string> g_hang;
long g_slowFsyncMs = -1;
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_back{false};  // SIGUSR1: calls are answered again

extern "C" void onBack(int) { g_back.store(true); }

bool hangs(const std::string& call) { return !g_back.load() && g_hang.count(call) > 0; }

timespec nowSpec() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

Node* node(fuse_ino_t ino) {
    if (ino < 2 || ino - 2 >= g_nodes.size() || g_nodes[ino - 2].gone) return nullptr;
    return &g_nodes[ino - 2];
}

std::optional<fuse_ino_t> find(const char* name) {
    for (std::size_t i = 0; i < g_nodes.size(); ++i)
        if (!g_nodes[i].gone && g_nodes[i].name == name) return fuse_ino_t(i + 2);
    return std::nullopt;
}

struct stat attrOf(fuse_ino_t ino) {
    struct stat st {};
    st.st_ino = ino;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    if (ino == FUSE_ROOT_ID) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
        return st;
    }
    const Node& n = g_nodes[ino - 2];
    st.st_mode = n.mode;
    st.st_nlink = 1;
    st.st_size = off_t(n.data.size());
    st.st_mtim = st.st_ctim = st.st_atim = n.changed;
    return st;
}

void replyEntry(fuse_req_t req, fuse_ino_t ino) {
    fuse_entry_param e{};
    e.ino = ino;
    e.attr = attrOf(ino);
    fuse_reply_entry(req, &e);
}

// Keeps the call waiting; only the poller answers it.
void hold(fuse_req_t req, const char* call, const std::string& name,
          std::optional<Clock::time_point> answerAt = std::nullopt) {
    g_held.push_back({req, fuse_req_ctx(req)->pid, answerAt});
    std::printf("HELD %s %s\n", call, name.c_str());
    std::fflush(stdout);
}

// Whether the thread is gone or being killed (SIGKILL pending: a fatal signal or the end of
// its process).
bool dying(pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    if (!status) return true;
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
        if (pending & (1ULL << (SIGKILL - 1))) return true;
    }
    return false;
}

void poll() {
    while (!g_stopping.load()) {
        {
            const std::lock_guard lock(g_mutex);
            for (auto it = g_held.begin(); it != g_held.end();) {
                if (it->answerAt && Clock::now() >= *it->answerAt) {
                    fuse_reply_err(it->req, 0);
                } else if (g_back.load() && !it->answerAt) {
                    // The server is back, and fails what it held.
                    fuse_reply_err(it->req, EIO);
                } else if (dying(it->tid)) {
                    fuse_reply_err(it->req, EINTR);
                } else {
                    ++it;
                    continue;
                }
                it = g_held.erase(it);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const std::lock_guard lock(g_mutex);
    if (parent == FUSE_ROOT_ID && hangs(std::string("lookup:") + name)) return hold(req, "lookup", name);
    const auto ino = parent == FUSE_ROOT_ID ? find(name) : std::nullopt;
    if (!ino) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    replyEntry(req, *ino);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    if (ino != FUSE_ROOT_ID && !node(ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat st = attrOf(ino);
    fuse_reply_attr(req, &st, 0);
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    Node* n = node(ino);
    if (!n) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EPERM : ENOENT);
        return;
    }
    if (toSet & FUSE_SET_ATTR_MODE) n->mode = S_IFREG | (attr->st_mode & 07777);
    if (toSet & FUSE_SET_ATTR_SIZE) n->data.resize(std::size_t(attr->st_size));
    n->changed = nowSpec();
    const struct stat st = attrOf(ino);
    fuse_reply_attr(req, &st, 0);
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<std::pair<std::string, fuse_ino_t>> entries{{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
    for (std::size_t i = 0; i < g_nodes.size(); ++i)
        if (!g_nodes[i].gone) entries.emplace_back(g_nodes[i].name, fuse_ino_t(i + 2));
    std::string buf;
    for (std::size_t i = std::size_t(off); i < entries.size(); ++i) {
        struct stat st {};
        st.st_ino = entries[i].second;
        st.st_mode = entries[i].second == FUSE_ROOT_ID ? S_IFDIR : S_IFREG;
        const std::size_t need = fuse_add_direntry(req, nullptr, 0, entries[i].first.c_str(), nullptr, 0);
        if (buf.size() + need > size) break;
        const std::size_t at = buf.size();
        buf.resize(at + need);
        fuse_add_direntry(req, buf.data() + at, need, entries[i].first.c_str(), &st, off_t(i + 1));
    }
    fuse_reply_buf(req, buf.data(), buf.size());
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const std::lock_guard lock(g_mutex);
    Node* n = node(ino);
    if (!n) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    if (fi->flags & O_TRUNC) n->data.clear();
    // Every read and write reaches this program, as on a file whose driver answers each call.
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    const std::lock_guard lock(g_mutex);
    if (parent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (find(name)) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    g_nodes.push_back({name, {}, S_IFREG | (mode & 07777), false, nowSpec()});
    const fuse_ino_t ino = g_nodes.size() + 1;
    fuse_entry_param e{};
    e.ino = ino;
    e.attr = attrOf(ino);
    fi->direct_io = 1;
    fuse_reply_create(req, &e, fi);
}

void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    Node* n = node(ino);
    if (!n) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (hangs("read:" + n->name)) return hold(req, "read", n->name);
    const std::size_t from = std::min(n->data.size(), std::size_t(off));
    fuse_reply_buf(req, n->data.data() + from, std::min(size, n->data.size() - from));
}

void opWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    Node* n = node(ino);
    if (!n) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (hangs("write")) return hold(req, "write", n->name);
    if (n->data.size() < std::size_t(off) + size) n->data.resize(std::size_t(off) + size);
    std::memcpy(n->data.data() + off, buf, size);
    n->changed = nowSpec();
    fuse_reply_write(req, size);
}

void opFsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    const std::lock_guard lock(g_mutex);
    const std::string name = node(ino) ? node(ino)->name : std::string();
    if (hangs("fsync")) return hold(req, "fsync", name);
    if (g_slowFsyncMs >= 0 && !g_back.load())
        return hold(req, "fsync", name, Clock::now() + std::chrono::milliseconds(g_slowFsyncMs));
    fuse_reply_err(req, 0);
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }
void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const std::lock_guard lock(g_mutex);
    const auto ino = parent == FUSE_ROOT_ID ? find(name) : std::nullopt;
    if (!ino) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (hangs("unlink")) return hold(req, "unlink", name);
    g_nodes[*ino - 2].gone = true;
    fuse_reply_err(req, 0);
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags) {
    const std::lock_guard lock(g_mutex);
    const auto from = parent == FUSE_ROOT_ID ? find(name) : std::nullopt;
    if (!from || newParent != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (flags != 0) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (const auto to = find(newName); to && *to != *from) g_nodes[*to - 2].gone = true;
    g_nodes[*from - 2].name = newName;
    fuse_reply_err(req, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <mountpoint> [--hang CALL] [--slow-fsync MS] [--file NAME=CONTENT]\n", argv[0]);
        return 2;
    }
    const char* mountpoint = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--hang") {
            g_hang.insert(value);
        } else if (option == "--slow-fsync") {
            g_slowFsyncMs = std::stol(value);
        } else if (option == "--file" && value.find('=') != std::string::npos) {
            const auto eq = value.find('=');
            g_nodes.push_back({value.substr(0, eq), value.substr(eq + 1), S_IFREG | 0644, false, nowSpec()});
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], option.c_str());
            return 2;
        }
    }

    fuse_lowlevel_ops ops{};
    ops.lookup = opLookup;
    ops.getattr = opGetattr;
    ops.setattr = opSetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.fsync = opFsync;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.unlink = opUnlink;
    ops.rename = opRename;

    char program[] = "vantorel_hanging_fs";
    char dashO[] = "-o";
    char options[] = "fsname=vantorel-hanging-fs,subtype=vantorel,default_permissions";
    char* fuseArgv[] = {program, dashO, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se) return 1;
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, mountpoint) != 0) {
        fuse_session_destroy(se);
        return 1;
    }
    std::signal(SIGUSR1, onBack);
    std::thread poller(poll);
    std::puts("MOUNTED");
    std::fflush(stdout);
    const int result = fuse_session_loop(se);
    g_stopping.store(true);
    poller.join();
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    return result < 0 ? 1 : 0;
}

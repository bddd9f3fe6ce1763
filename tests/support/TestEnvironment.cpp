// Every test program runs in surroundings of its own, set before anything else of it runs:
// HOME, the XDG folders and TMPDIR name folders made for this run, and the session bus is
// one nobody listens on. No test, nor a library under it (Qt's file dialog keeps its state in
// the configuration folder), can then read or write the home of whoever runs the suite or talk
// to that person's desktop; a test that wants a bus starts its own (ui/PrivateBus.h). The
// folder goes when the program ends, with whatever the tests left in it, pass, fail or skip.
//
// The locale is C.UTF-8 and the umask 022, whatever the person running the suite has set: the
// tests expect the interface's English, the compiler's English messages and the modes of what
// they make. A test of another language sets the language it checks.
//
// Fonts are looked up as the machine's configuration says, but a cache fontconfig renews is
// written into the run's own cache folder first: as root, a stale one of the system's would
// otherwise be rewritten in /var/cache/fontconfig by whatever program a test starts.
//
// It is made in the build folder; in the system's temporary folder where the build folder will
// not do: where it cannot be written, where its path is too long for the sockets tests make
// below it, or, as root, where the overflow user a test turns into could not reach it. A
// program that is killed, or aborted by a failed check, runs no destructor: a process of the
// folder's own removes it once the program has ended, however it ended.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/Scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "VTL_TEST_ENVIRONMENT";
// A socket's path holds at most 107 bytes; the deepest a test makes below TMPDIR
// ("vantorel-fan-refused-e2e-<pid>/machine/run/fanhelper.sock") takes up to 59 of them.
constexpr std::size_t kLongestTmp = 48;

// Whether a process without root's rights could pass through every folder down to `path`.
bool everyoneMayPass(const fs::path& path) {
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

fs::path makeRoot() {
    std::error_code ec;
    fs::path base = fs::path(VTL_BINARY_DIR) / "tmp";
    std::string name = (base / "XXXXXX").string();
    fs::create_directories(base, ec);
    if (ec || ::access(base.c_str(), W_OK | X_OK) != 0 || name.size() + 4 > kLongestTmp ||
        (::geteuid() == 0 && !everyoneMayPass(base))) {
        const fs::path system = fs::temp_directory_path(ec);
        name = ((ec ? fs::path("/tmp") : system) / "vantorel-tests-XXXXXX").string();
    }
    if (!::mkdtemp(name.data())) return {};
    ::chmod(name.c_str(), 0755);
    return name;
}

std::string xmlText(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A configuration that names the run's cache folder before everything the machine's own says.
void keepFontCachesInside(const fs::path& root, const fs::path& cache) {
    const char* given = ::getenv("FONTCONFIG_FILE");
    const std::string system = given && *given ? given : "/etc/fonts/fonts.conf";
    if (system.front() != '/' || !fs::exists(system)) return;
    const fs::path file = root / "fonts.conf";
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out) return;
    std::fprintf(out,
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                 "<fontconfig>\n  <cachedir>%s</cachedir>\n  <include ignore_missing=\"yes\">%s</include>\n"
                 "</fontconfig>\n",
                 xmlText((cache / "fontconfig").string()).c_str(), xmlText(system).c_str());
    if (std::fclose(out) == 0) ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
}

// Removes `root` once this program and every process forked from it without a new program
// have ended: a process of its own, which is no child of this one (so that nothing waits for
// it or ends it with this one's children), waits for the end of a pipe only they hold. Made
// before main(), while the program has one thread.
void removeOnceEnded(const fs::path& root) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t first = ::fork();
    if (first == 0) {
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        // Nothing else of the program's: a pipe that reports the suite's output ends when the
        // program ends, not when this does.
        ::dup2(ends[0], STDIN_FILENO);
        ::close_range(STDIN_FILENO + 1, ~0U, 0);
        for (char byte;;) {
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        vtl::testing::removeTree(root);
        ::_exit(0);
    }
    ::close(ends[0]);
    if (first > 0)
        ::waitpid(first, nullptr, 0);
    else
        ::close(ends[1]);
    // ends[1] stays open for the program's life, and no program it starts inherits it.
}

// The interface's language is taken from LANGUAGE before the locale, so that goes too.
void settleLocaleAndUmask() {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::umask(022);
}

class TestEnvironment {
  public:
    TestEnvironment() {
        // A test program a test started (a death test's child, say) keeps its parent's.
        if (::getenv(kMarker)) return;
        settleLocaleAndUmask();
        root_ = makeRoot();
        if (root_.empty()) {
            std::fputs("The tests' own folder could not be made: they would run in the real home; stopping.\n", stderr);
            std::_Exit(1);
        }
        owner_ = ::getpid();
        removeOnceEnded(root_);
        const fs::path home = root_ / "home";
        const fs::path run = root_ / "run";
        const fs::path tmp = root_ / "tmp";
        for (const fs::path& p : {home, home / ".config", home / ".local" / "share", home / ".local" / "state",
                                  home / ".cache", run, tmp})
            fs::create_directories(p);
        fs::permissions(home, fs::perms(0700));
        fs::permissions(run, fs::perms(0700));  // the rights the base-directory rules ask of it
        fs::permissions(tmp, fs::perms(01777));  // as /tmp: a test turned into another user writes there too
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (run / "no-bus").string()).c_str(), 1);
        keepFontCachesInside(root_, home / ".cache");
        ::setenv(kMarker, root_.c_str(), 1);
    }
    ~TestEnvironment() {
        // Not in a child that forked from the test and left through exit().
        if (!root_.empty() && ::getpid() == owner_) vtl::testing::removeTree(root_);
    }

  private:
    fs::path root_;
    pid_t owner_ = -1;
};

// Made before main() and before any test's static objects could ask for the home folder.
__attribute__((init_priority(101))) TestEnvironment environment;

}  // namespace

// Run as root with another user's folders (su keeps XDG_CONFIG_HOME, sudo -E keeps HOME and the
// XDG folders), the program takes root's own home from the password database for everything
// it and the toolkit keep, keeps the display's authority file reachable, and says so once; root's
// own folders, a relative XDG folder (which its readers ignore) and an ordinary user's folders,
// whatever they are, stay as named. Each case runs in a child process of its own, whose
// environment goes with it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/MonitorTestSupport.h"
#include "platform/HomeFolders.h"
#include "support/ChildOutcome.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// When the test runs as root, the alice folders and the cache link are handed to this uid, and the
// ordinary-user case switches its effective uid to it.
constexpr uid_t kUser = 65534;

using Environment = std::map<std::string, std::optional<std::string>>;

// These are the only variables the cases set and compare, so a case that leaves one out expects it
// to be unset.
constexpr const char* kNames[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XAUTHORITY"};

// An unset variable is read as nullopt, so it compares unequal to a variable set to an empty
// string.
Environment current() {
    Environment env;
    for (const char* name : kNames) {
        const char* value = std::getenv(name);
        env[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    return env;
}

// Only names in the map are touched: a value overwrites the variable, and nullopt unsets it.
void set(const Environment& env) {
    for (const auto& [name, value] : env) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// The body runs in a death-test child, so its environment and effective-uid changes never reach
// the parent. The threadsafe style re-runs the test binary instead of forking a multithreaded
// process, and the case passes only when the child exits with code 0.
void inChildProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vtl::testing::exitWithOutcome(body), ::testing::ExitedWithCode(0), "");
}

TEST(HomeFolders, RootWithAnotherUsersFoldersTakesItsOwnHomeAndSaysSoOnce) {
    const bool root = ::geteuid() == 0;
    monitortest::TempRoot dir;
    // The folder is opened to every user so that the folders below stay reachable after the child
    // drops its effective uid.
    fs::permissions(dir.path, fs::perms(0755));
    const fs::path alice = dir.path / "alice";
    const fs::path rootHome = dir.path / "roothome";
    fs::create_directories(alice / ".config");
    fs::create_directories(rootHome);
    fs::create_directory(dir.path / "rootcache");
    fs::create_symlink(dir.path / "rootcache", dir.path / "cachelink");
    if (root) {
        // lchown changes the owner of the link itself, so cachelink belongs to the user while
        // rootcache, its target, stays root's.
        for (const fs::path& p : {alice, alice / ".config", dir.path / "cachelink"})
            ASSERT_EQ(::lchown(p.c_str(), kUser, kUser), 0);
    }
    // Root's home from the password database is what the code under test is expected to switch
    // HOME to.
    const struct passwd* entry = ::getpwuid(0);
    ASSERT_NE(entry, nullptr);
    const std::string ownHome = entry->pw_dir;
    const std::string a = alice.string();
    const std::nullopt_t unset = std::nullopt;

    const struct {
        const char* name;
        bool needsRoot;
        uid_t runsAs;
        Environment given;
        // Entries here are laid over the given environment. An empty table means nothing may
        // change, and also that nothing may be logged.
        Environment expected;  // nothing: as given
    } cases[] = {
        {"su keeps the user's XDG_CONFIG_HOME",
         true,
         0,
         {{"HOME", ownHome}, {"XDG_CONFIG_HOME", a + "/.config"}},
         {{"HOME", ownHome}, {"XDG_CONFIG_HOME", unset}}},
        {"sudo -E keeps the user's HOME and XDG folders",
         true,
         0,
         {{"HOME", a},
          {"XDG_CONFIG_HOME", a + "/.config"},
          {"XDG_DATA_HOME", a + "/.local/share"},
          {"XDG_CACHE_HOME", a + "/.cache"},
          {"XDG_STATE_HOME", a + "/.local/state"}},
         {{"HOME", ownHome},
          {"XDG_CONFIG_HOME", unset},
          {"XDG_DATA_HOME", unset},
          {"XDG_CACHE_HOME", unset},
          {"XDG_STATE_HOME", unset},
          {"XAUTHORITY", a + "/.Xauthority"}}},
        {"an X authority file already named stays",
         true,
         0,
         {{"HOME", a}, {"XAUTHORITY", "/run/user/1000/xauth"}},
         {{"HOME", ownHome}, {"XAUTHORITY", "/run/user/1000/xauth"}}},
        {"a user's link as the cache folder",
         true,
         0,
         {{"HOME", rootHome.string()}, {"XDG_CACHE_HOME", (dir.path / "cachelink").string()}},
         {{"HOME", ownHome}, {"XDG_CACHE_HOME", unset}, {"XAUTHORITY", rootHome.string() + "/.Xauthority"}}},
        {"root's own folders",
         true,
         0,
         {{"HOME", rootHome.string()}, {"XDG_CONFIG_HOME", (rootHome / ".config").string()}},
         {}},
        {"a relative XDG folder, which its readers ignore",
         true,
         0,
         {{"HOME", ownHome}, {"XDG_CONFIG_HOME", "alice/.config"}},
         {}},
        {"an ordinary user with another user's folders",
         false,
         root ? kUser : ::geteuid(),
         {{"HOME", a}, {"XDG_CONFIG_HOME", a + "/.config"}},
         {}},
    };
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            ++skipped;
            continue;
        }
        // Each case gets its own child process, so one case's environment cannot carry into the
        // next.
        inChildProcess([&] {
            Environment given;
            // All six names are cleared first so the parent's environment cannot leak into a case.
            for (const char* name : kNames) given[name] = std::nullopt;
            for (const auto& [name, value] : c.given) given[name] = value;
            set(given);
            // Example for the sudo -E case: HOME becomes ownHome, the four XDG folders become
            // unset, and XAUTHORITY becomes alice/.Xauthority.
            Environment expected = given;
            for (const auto& [name, value] : c.expected) expected[name] = value;
            if (root && c.runsAs != 0) {
                // Only the effective uid changes. The real uid stays 0, which is what lets
                // seteuid(0) below take root back.
                ASSERT_EQ(::seteuid(c.runsAs), 0);
            }
            vtl::testing::TestRuntime v;
            useOwnHomeWhenRunAsRoot(v.log);
            if (root && c.runsAs != 0) {
                ASSERT_EQ(::seteuid(0), 0);
            }
            EXPECT_EQ(current(), expected);
            const bool switched = !c.expected.empty();
            // A case that expects changes must log exactly this message once and nothing else. A
            // case that expects none must log nothing.
            EXPECT_EQ(v.logSink->count("keeping settings and state in root's own home " + ownHome), switched ? 1u : 0u);
            EXPECT_EQ(v.logSink->records().size(), switched ? 1u : 0u);
        });
    }
    // The skip is reported only after the loop, so a run without root still checks the
    // ordinary-user case.
    if (skipped > 0) GTEST_SKIP() << skipped << " cases need root";
}

}  // namespace
}  // namespace vtl

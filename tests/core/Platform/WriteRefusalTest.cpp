// What the program writes lands only in this user's own regular files, in folders only this user
// (or root) may change: a name that holds a FIFO, a socket, a device, another user's file or
// another user's link is left exactly as it was, by the atomic write (the export, the program's
// own files), by the settings store (which then neither reads it nor moves it aside) and by the
// append-only log; and every writer, the autostart entry's removal included, goes only where
// the write gate allows each step of the way. Another user's files need root to be made; as
// root, the cases of an ordinary user run with that user's effective uid, and root's own over a
// user's folder run in a mount namespace of the test's own where a scratch folder stands for
// /etc (and scratch password and group files, for a user's private group).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/MonitorTestSupport.h"
#include "platform/AppendOnlyFile.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "support/ChildOutcome.h"
#include "support/FileTree.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;   // the user the program runs as, in the cases of a user
constexpr uid_t kOther = 65532;  // someone else
constexpr int kSkipped = 77;

void chownTo(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; }

// Runs `body` in a child process of its own, so that a changed user or a mount namespace ends
// with it; true when it was skipped.
bool inChildProcess(const std::function<void()>& body) {
    int status = 0;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        vtl::testing::exitWithOutcome(body),
        [&](int exitStatus) {
            status = exitStatus;
            return WIFEXITED(exitStatus) && (WEXITSTATUS(exitStatus) == 0 || WEXITSTATUS(exitStatus) == kSkipped);
        },
        "");
    return WIFEXITED(status) && WEXITSTATUS(status) == kSkipped;
}

// The export's own write over names that are no file of this user's: refused, with the reason,
// and nothing in the folder changes (no rename, no temporary left).
TEST(AtomicWrite, ANameThatIsNotThisUsersRegularFileIsLeftAsItIs) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path&)> make;  // makes "export.csv" in the folder
        std::error_code refused;
    } cases[] = {
        {"a FIFO", false, [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "export.csv").c_str(), 0644), 0); },
         WriteRefusal::notARegularFile},
        {"a socket", false,
         [](const fs::path& d) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, (d / "export.csv").c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         WriteRefusal::notARegularFile},
        {"a character device", true,
         [](const fs::path& d) { ASSERT_EQ(::mknod((d / "export.csv").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); },
         WriteRefusal::notARegularFile},
        {"this user's link to a FIFO", false,
         [](const fs::path& d) {
             ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
             fs::create_symlink("pipe", d / "export.csv");
         },
         WriteRefusal::notARegularFile},
        {"another user's file", true,
         [](const fs::path& d) {
             std::ofstream(d / "export.csv") << "theirs";
             chownTo(d / "export.csv", kOther);
         },
         WriteRefusal::fileOfAnotherUser},
        {"this user's link to another user's file", true,
         [](const fs::path& d) {
             std::ofstream(d / "theirs.csv") << "theirs";
             chownTo(d / "theirs.csv", kOther);
             fs::create_symlink("theirs.csv", d / "export.csv");
         },
         WriteRefusal::fileOfAnotherUser},
        {"another user's link to this user's file", true,
         [](const fs::path& d) {
             std::ofstream(d / "mine.csv") << "mine";
             fs::create_symlink(d / "mine.csv", d / "export.csv");
             chownTo(d / "export.csv", kOther);
         },
         WriteRefusal::linkOfAnotherUser},
    };
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            ++skipped;
            continue;
        }
        monitortest::TempRoot dir;
        c.make(dir.path);
        const auto before = testing::treeSnapshot(dir.path);
        const std::error_code error = writeFileAtomicallyIntoExistingFolder(dir.path / "export.csv", "csv", 0666);
        EXPECT_EQ(error, c.refused) << error.message();
        EXPECT_EQ(testing::treeSnapshot(dir.path), before);
        EXPECT_EQ(writeFileAtomically(dir.path / "export.csv", "csv", 0666), c.refused);
        EXPECT_EQ(testing::treeSnapshot(dir.path), before);
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " cases need root to make a device or another user's file";
}

// The audit log gets a line only in this user's own regular file.
TEST(AppendLine, AppendsOnlyToThisUsersOwnRegularFile) {
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path&)> make;  // makes "audit.log" in the folder
        bool appended;
    } cases[] = {
        {"this user's file", false, [](const fs::path& d) { std::ofstream(d / "audit.log") << "old\n"; }, true},
        {"a FIFO no one reads", false,
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "audit.log").c_str(), 0644), 0); }, false},
        {"this user's link to this user's file", false,
         [](const fs::path& d) {
             std::ofstream(d / "elsewhere.log") << "old\n";
             fs::create_symlink("elsewhere.log", d / "audit.log");
         },
         false},
        {"another user's file", true,
         [](const fs::path& d) {
             std::ofstream(d / "audit.log") << "old\n";
             chownTo(d / "audit.log", kOther);
         },
         false},
    };
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            ++skipped;
            continue;
        }
        monitortest::TempRoot dir;
        c.make(dir.path);
        const auto before = testing::treeSnapshot(dir.path);
        EXPECT_EQ(appendLine(dir.path / "audit.log", "new\n", 0644), c.appended);
        if (c.appended) {
            EXPECT_EQ(testing::fileText(dir.path / "audit.log"), "old\nnew\n");
        } else {
            EXPECT_EQ(testing::treeSnapshot(dir.path), before);
        }
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " cases need root to make another user's file";
}

// The settings file reached through a link, or standing, where it is not this user's own: the
// store neither reads it (a file taken for damaged would be moved aside), nor writes it, nor
// moves anything, says so once, and keeps the changes in memory; every file stays byte for byte
// and every link stays. The other users' targets lie in a folder this user may write, where a
// rename would succeed. As root, the user's folder is used as `sudo -E` leaves it, through XDG_CONFIG_HOME.
TEST(JsonFileUserDefaults, AFileOrLinkOfAnotherUserIsNeitherReadNorWrittenNorMovedAside) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files and links can only be made as root";
    constexpr const char* kShadow = "root:$6$salt$hash:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n";
    constexpr const char* kTheirs = R"({"theirs": true})";
    const struct {
        const char* name;
        uid_t runsAs;
        std::optional<uid_t> linkOwner;  // the settings file is a link of this owner; none: the file itself
        uid_t targetOwner;
        const char* text;
        bool inEtc;    // the target is /etc/shadow (a scratch folder over /etc)
        bool written;  // this user's own: written through, as ever
    } cases[] = {
        {"a user's link to another user's settings", kUser, kUser, kOther, kTheirs, false, false},
        {"a user's link to another user's file that is not JSON", kUser, kUser, kOther, "not JSON", false, false},
        {"a user's link to root's file", kUser, kUser, 0, kShadow, false, false},
        {"root over the user's link to /etc/shadow", 0, kUser, 0, kShadow, true, false},
        {"root over the user's link to the user's settings", 0, kUser, kUser, kTheirs, false, false},
        {"root over the user's own settings file", 0, std::nullopt, kUser, kTheirs, false, false},
        {"root's own link to another user's settings", 0, 0u, kOther, kTheirs, false, false},
        {"a user's own link to the user's own settings", kUser, kUser, kUser, kTheirs, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool skipped = inChildProcess([&] {
            monitortest::TempRoot dir;
            // Root again before the scratch folder goes, however the case ends.
            struct BackToRoot {
                ~BackToRoot() {
                    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::_Exit(2);
                }
            } backToRoot;
            fs::permissions(dir.path, fs::perms(0755));
            const fs::path config = dir.path / "home" / ".config";
            const fs::path folder = config / "vantorel";
            fs::create_directories(folder);
            for (const fs::path& p : {dir.path / "home", config, folder}) chownTo(p, kUser);
            const fs::path shared = dir.path / "shared";
            fs::create_directory(shared);
            fs::permissions(shared, fs::perms(0777));
            const fs::path etc = dir.path / "etc";
            fs::create_directory(etc);

            // This user's own settings lie in this user's own folder, as the write gate asks.
            const fs::path target = c.inEtc     ? fs::path("/etc/shadow")
                                    : c.written ? dir.path / "home" / "settings.json"
                                                : shared / "settings.json";
            const fs::path made = c.inEtc ? etc / "shadow" : target;
            std::ofstream(made) << c.text;
            fs::permissions(made, fs::perms(c.inEtc ? 0640 : 0644));
            chownTo(made, c.targetOwner);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            const fs::path file = JsonFileUserDefaults::standardPath();
            ASSERT_EQ(file, folder / "defaults.json");
            if (c.linkOwner) {
                fs::create_symlink(target, file);
                chownTo(file, *c.linkOwner);
            } else {
                fs::rename(made, file);
            }
            if (c.inEtc) {
                // /etc is the scratch folder for this process only, and for nothing else.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
                    std::fprintf(stderr, "no mount namespace of its own here: %s\n", std::strerror(errno));
                    std::_Exit(kSkipped);
                }
                ASSERT_EQ(testing::fileText("/etc/shadow"), kShadow);
            }
            const auto before = testing::treeSnapshot(dir.path);

            if (c.runsAs != 0) {
                ASSERT_TRUE(::setgroups(0, nullptr) == 0 && ::setegid(c.runsAs) == 0 && ::seteuid(c.runsAs) == 0);
            }
            vtl::testing::TestRuntime v;
            {
                JsonFileUserDefaults d(file, v.log, v.clock);
                EXPECT_EQ(d.storageProblem().has_value(), !c.written);
                for (int i = 0; i < 3; ++i) {
                    d.set("k", i);
                    d.flush();
                }
                EXPECT_EQ(d.integer("k"), 2);
                EXPECT_EQ(d.storageProblem().has_value(), !c.written);
                if (!c.written) {
                    EXPECT_NE(d.storageProblem()->find(file.string() + " is not used"), std::string::npos)
                        << *d.storageProblem();
                }
            }
            if (c.runsAs != 0) {
                ASSERT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0);
            }
            int said = 0;
            for (const auto& r : v.logSink->records()) {
                EXPECT_EQ(r.message.find("Could not"), std::string::npos) << r.message;
                if (r.message.find("is not used") != std::string::npos) ++said;
            }
            EXPECT_EQ(said, c.written ? 0 : 1);
            if (c.written) {
                EXPECT_EQ(testing::fileText(made), R"({"k":2,"theirs":true})");
                EXPECT_TRUE(fs::is_symlink(file));
                struct stat st {};
                ASSERT_EQ(::stat(made.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, c.runsAs);
            } else {
                EXPECT_EQ(testing::treeSnapshot(dir.path), before);
            }
        });
        if (skipped) GTEST_SKIP() << "no mount namespace of its own here, so root's case over /etc is not tried";
    }
}

// Every writer reaches its folder through the write gate. For each shape of the way to the
// folder, the atomic write, the append-only log, the settings store (which also removes what
// its interrupted saves left and moves a damaged file aside) and the autostart entry's removal
// either all do their work there, or all leave every file, folder and link as it was.
TEST(WriteGate, EveryStepOnTheWayIsTheUsersOrRootsAndNoOneElseMayWriteIt) {
    const bool root = ::geteuid() == 0;
    // The user the program runs as in the cases of a user: as root, one it turns into.
    const uid_t user = root ? kUser : ::geteuid();
    // A folder or link of `owner`'s (left as the runner's own where the runner may not give it).
    auto own = [&](const fs::path& p, uid_t owner) {
        if (root) chownTo(p, owner);
    };
    auto folder = [&](const fs::path& p, uid_t owner, int mode) {
        fs::create_directory(p);
        own(p, owner);
        ASSERT_EQ(::chmod(p.c_str(), mode_t(mode)), 0);
    };
    auto link = [&](const fs::path& p, const fs::path& to, uid_t owner) {
        fs::create_symlink(to, p);
        own(p, owner);
    };
    using Make = std::function<fs::path(const fs::path&)>;  // makes the way, returns the folder
    const struct {
        const char* name;
        uid_t runsAs;
        bool needsRoot;
        Make make;
        std::error_code refused;          // none: the writes are made
        const char* groupFile = nullptr;  // the group database, for a user's private group
    } cases[] = {
        {"the user's own folders",
         user,
         false,
         [&](const fs::path& d) {
             folder(d / "u", user, 0755);
             folder(d / "u" / "cfg", user, 0700);
             return d / "u" / "cfg";
         },
         {}},
        {"a folder of another user on the way", user, true,
         [&](const fs::path& d) {
             folder(d / "o", kOther, 0755);
             folder(d / "o" / "cfg", user, 0700);
             return d / "o" / "cfg";
         },
         FolderRefusal::ofAnotherUser},
        {"a folder everyone may write on the way", user, false,
         [&](const fs::path& d) {
             folder(d / "w", 0, 0777);
             folder(d / "w" / "cfg", user, 0700);
             return d / "w" / "cfg";
         },
         FolderRefusal::othersMayWrite},
        {"a folder a group of others may write on the way", user, true,
         [&](const fs::path& d) {
             folder(d / "g", 0, 0775);
             EXPECT_EQ(::lchown((d / "g").c_str(), 0, kOther), 0);
             folder(d / "g" / "cfg", user, 0700);
             return d / "g" / "cfg";
         },
         FolderRefusal::othersMayWrite},
        {"a sticky folder everyone may write, as /tmp",
         user,
         false,
         [&](const fs::path& d) {
             folder(d / "t", 0, 01777);
             folder(d / "t" / "cfg", user, 0700);
             return d / "t" / "cfg";
         },
         {}},
        {"a sticky folder of another user", user, true,
         [&](const fs::path& d) {
             folder(d / "t", kOther, 01777);
             folder(d / "t" / "cfg", user, 0700);
             return d / "t" / "cfg";
         },
         FolderRefusal::ofAnotherUser},
        {"a link of another user on the way", user, true,
         [&](const fs::path& d) {
             folder(d / "u", user, 0755);
             folder(d / "u" / "real", user, 0700);
             link(d / "u" / "cfg", "real", kOther);
             return d / "u" / "cfg";
         },
         WriteRefusal::linkOfAnotherUser},
        {"the user's own link on the way to the user's folder",
         user,
         false,
         [&](const fs::path& d) {
             folder(d / "u", user, 0755);
             folder(d / "u" / "real", user, 0700);
             link(d / "u" / "cfg", "real", user);
             return d / "u" / "cfg";
         },
         {}},
        {"the user's own link climbing out into another user's folder", user, true,
         [&](const fs::path& d) {
             folder(d / "u", user, 0755);
             folder(d / "o", kOther, 0755);
             folder(d / "o" / "real", user, 0700);
             link(d / "u" / "cfg", "../o/real", user);
             return d / "u" / "cfg";
         },
         FolderRefusal::ofAnotherUser},
        {"root over a user's folder", 0, true,
         [&](const fs::path& d) {
             folder(d / "home", kUser, 0755);
             folder(d / "home" / "cfg", kUser, 0700);
             return d / "home" / "cfg";
         },
         FolderRefusal::ofAnotherUser},
        {"root over a user's link to a folder of root's", 0, true,
         [&](const fs::path& d) {
             folder(d / "etc", 0, 0755);
             link(d / "cfg", d / "etc", kUser);
             return d / "cfg";
         },
         WriteRefusal::linkOfAnotherUser},
        {"root's own folders",
         0,
         true,
         [&](const fs::path& d) {
             folder(d / "r", 0, 0700);
             folder(d / "r" / "cfg", 0, 0700);
             return d / "r" / "cfg";
         },
         {}},
        {"a folder the user's own private group may write",
         kUser,
         true,
         [&](const fs::path& d) {
             folder(d / "p", kUser, 02775);
             folder(d / "p" / "cfg", kUser, 0700);
             return d / "p" / "cfg";
         },
         {},
         "vtlgate:x:65534:\n"},
        {"a folder of the user's group that someone else is in", kUser, true,
         [&](const fs::path& d) {
             folder(d / "p", kUser, 02775);
             folder(d / "p" / "cfg", kUser, 0700);
             return d / "p" / "cfg";
         },
         FolderRefusal::othersMayWrite, "vtlgate:x:65534:vtlgate,vtlother\n"},
    };
    int skipped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            ++skipped;
            continue;
        }
        const bool refused = bool(c.refused);
        const bool noNamespace = inChildProcess([&] {
            monitortest::TempRoot dir;
            struct BackToRoot {
                bool root;
                ~BackToRoot() {
                    if (root && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::_Exit(2);
                }
            } backToRoot{root};
            fs::permissions(dir.path, fs::perms(0755));
            if (c.groupFile) {
                // The user's name and group, in scratch databases for this process only.
                std::ofstream(dir.path / "passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                                      "vtlgate:x:65534:65534::/nonexistent:/usr/sbin/nologin\n"
                                                      "vtlother:x:65532:65532::/nonexistent:/usr/sbin/nologin\n";
                std::ofstream(dir.path / "group") << "root:x:0:\n" << c.groupFile;
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount((dir.path / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount((dir.path / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
                    std::fprintf(stderr, "no mount namespace of its own here: %s\n", std::strerror(errno));
                    std::_Exit(kSkipped);
                }
            }
            const fs::path way = dir.path / "way";
            fs::create_directory(way);
            fs::permissions(way, fs::perms(0755));
            const fs::path f = c.make(way);
            // What each writer finds there: its files, the runner's own.
            const fs::path target = fs::canonical(f);
            std::ofstream(target / "defaults.json") << "not JSON";
            std::ofstream(target / ".defaults.json.0123456789abcdef") << "left by a save";
            std::ofstream(target / "audit.log") << "old\n";
            std::ofstream(target / "com.vantorel.app.desktop") << "[Desktop Entry]\nExec=/usr/bin/Vantorel\n";
            for (const char* name :
                 {"defaults.json", ".defaults.json.0123456789abcdef", "audit.log", "com.vantorel.app.desktop"}) {
                own(target / name, c.runsAs);
                fs::permissions(target / name, fs::perms(0600));
            }
            const auto before = testing::treeSnapshot(dir.path);

            if (root && c.runsAs != 0) {
                ASSERT_TRUE(::setgroups(0, nullptr) == 0 && ::setegid(c.runsAs) == 0 && ::seteuid(c.runsAs) == 0);
            }
            EXPECT_EQ(writeFileAtomically(f / "new.json", "new", 0600), c.refused);
            EXPECT_EQ(appendLine(f / "audit.log", "line\n", 0600), !refused);
            vtl::testing::TestRuntime v;
            {
                JsonFileUserDefaults settings(f / "defaults.json", v.log, v.clock);
                settings.set("k", 1);
                settings.flush();
                EXPECT_EQ(settings.storageProblem().has_value(), refused);
            }
            XdgAutostartLoginItem item(f, "/usr/bin/Vantorel");
            if (refused) {
                EXPECT_THROW(item.unregisterItem(), std::runtime_error);
            } else {
                EXPECT_NO_THROW(item.unregisterItem());
            }
            if (root && c.runsAs != 0) {
                ASSERT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0);
            }

            if (refused) {
                EXPECT_EQ(testing::treeSnapshot(dir.path), before);
                return;
            }
            EXPECT_EQ(testing::fileText(target / "new.json"), "new");
            EXPECT_EQ(testing::fileText(target / "audit.log"), "old\nline\n");
            EXPECT_EQ(testing::fileText(target / "defaults.json"), R"({"k":1})");
            EXPECT_FALSE(fs::exists(target / ".defaults.json.0123456789abcdef"));
            EXPECT_FALSE(fs::exists(target / "com.vantorel.app.desktop"));
            int keptAside = 0;
            for (const auto& e : fs::directory_iterator(target))
                if (e.path().filename().string().starts_with("defaults.json.corrupt-")) {
                    ++keptAside;
                    EXPECT_EQ(testing::fileText(e.path()), "not JSON");
                }
            EXPECT_EQ(keptAside, 1);
        });
        if (noNamespace) ++skipped;
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " cases need root (another user's files, a mount namespace)";
}

}  // namespace
}  // namespace vtl

// The atomic write replaces the one file it is given and nothing else of the user's: the
// temporary file has a name of its own, a link is written through to its target, an existing
// file keeps its mode and a new one gets what the umask allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "core/MonitorTestSupport.h"
#include "platform/FileSystem.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text, mode_t mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, fs::perms(mode));
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(e.path().lexically_relative(folder).string());
    return out;
}

TEST(AtomicWrite, ReplacesOnlyItsTargetWithTheModeItShouldHave) {
    const struct {
        const char* name;
        mode_t umask;
        mode_t newFileMode;
        // Makes what the user has in the folder; the file the write is given is "export.csv".
        std::function<void(const fs::path&)> before;
        const char* written;  // where the contents land
        mode_t mode;
        std::set<std::string> after;
    } cases[] = {
        {"the user's own .tmp beside it", 022, 0666,
         [](const fs::path& d) { put(d / "export.csv.tmp", "mine", 0644); }, "export.csv", 0644,
         {"export.csv", "export.csv.tmp"}},
        {"a new data file under umask 022", 022, 0666, [](const fs::path&) {}, "export.csv", 0644, {"export.csv"}},
        {"a new data file under umask 077", 077, 0666, [](const fs::path&) {}, "export.csv", 0600, {"export.csv"}},
        {"a new private file under umask 022", 022, 0600, [](const fs::path&) {}, "export.csv", 0600, {"export.csv"}},
        {"an existing 0644 file under umask 077", 077, 0600,
         [](const fs::path& d) { put(d / "export.csv", "old", 0644); }, "export.csv", 0644, {"export.csv"}},
        {"an existing 0640 file under umask 022", 022, 0666,
         [](const fs::path& d) { put(d / "export.csv", "old", 0640); }, "export.csv", 0640, {"export.csv"}},
        {"an existing set-ID file keeps its permissions only", 022, 0666,
         [](const fs::path& d) { put(d / "export.csv", "old", 04755); }, "export.csv", 0755, {"export.csv"}},
        {"a chain of relative links to a 0644 file, under umask 077", 077, 0600,
         [](const fs::path& d) {
             put(d / "dotfiles" / "data.csv", "old", 0644);
             fs::create_symlink("dotfiles/data.csv", d / "middle.csv");
             fs::create_symlink("middle.csv", d / "export.csv");
         },
         "dotfiles/data.csv", 0644, {"export.csv", "middle.csv", "dotfiles", "dotfiles/data.csv"}},
        {"a link to a file not there yet", 022, 0666,
         [](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             fs::create_symlink(d / "elsewhere" / "data.csv", d / "export.csv");
         },
         "elsewhere/data.csv", 0644, {"export.csv", "elsewhere", "elsewhere/data.csv"}},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitortest::TempRoot dir;
        c.before(dir.path);
        ::umask(c.umask);
        const std::error_code error = writeFileAtomically(dir.path / "export.csv", "new", c.newFileMode);
        ::umask(022);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(slurp(dir.path / c.written), "new");
        EXPECT_FALSE(fs::is_symlink(dir.path / c.written));
        EXPECT_EQ(fs::status(dir.path / c.written).permissions() & fs::perms::mask, fs::perms(c.mode));
        EXPECT_EQ(names(dir.path), c.after) << "links stay, nothing else is touched, no temporary is left";
        if (c.after.contains("export.csv.tmp")) {
            EXPECT_EQ(slurp(dir.path / "export.csv.tmp"), "mine");
        }
    }
    ::umask(umaskBefore);
}

// A write that fails leaves the file as it was and no temporary behind.
TEST(AtomicWrite, AFailedWriteLeavesTheFileAndNoTemporary) {
    monitortest::TempRoot dir;
    put(dir.path / "export.csv", "old", 0644);
    fs::create_directory(dir.path / "folder");
    // A folder cannot be replaced by a file.
    EXPECT_TRUE(writeFileAtomically(dir.path / "folder", "new", 0666));
    EXPECT_EQ(names(dir.path), (std::set<std::string>{"export.csv", "folder"}));
    // A file in the way of the folder to be made.
    EXPECT_TRUE(writeFileAtomically(dir.path / "export.csv" / "x.csv", "new", 0666));
    EXPECT_EQ(slurp(dir.path / "export.csv"), "old");
}

// The program's own files get their folder made; a file where the user chose does not: a
// missing folder (a typing error, a path at the root of the file system) is an error, and no
// folder of the chain appears.
TEST(AtomicWrite, AMissingFolderIsMadeOnlyWhenAskedFor) {
    monitortest::TempRoot dir;
    const fs::path file = dir.path / "new" / "chain" / "export.csv";
    const std::error_code refused = writeFileAtomicallyIntoExistingFolder(file, "csv", 0666);
    EXPECT_EQ(refused, std::make_error_code(std::errc::no_such_file_or_directory)) << refused.message();
    EXPECT_TRUE(names(dir.path).empty());
    EXPECT_FALSE(writeFileAtomically(file, "csv", 0666));
    EXPECT_EQ(slurp(file), "csv");
    // A folder that is there takes the file either way.
    EXPECT_FALSE(writeFileAtomicallyIntoExistingFolder(dir.path / "new" / "again.csv", "again", 0666));
    EXPECT_EQ(slurp(dir.path / "new" / "again.csv"), "again");
}

}  // namespace
}  // namespace vtl

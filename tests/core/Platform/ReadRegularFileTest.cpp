// A file the program reads but did not make is used only when it is a regular file, and
// whatever stands in its place (a FIFO nobody writes to, a device, a link, a file grown huge)
// is named at once instead of holding the reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/FileSystem.h"
#include "support/Scratch.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the text byte for byte, so the size checks against `limit` count exactly the
// characters given.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One row of the table: `make` builds what sits at the path, and `expected` plus `text` give the
// result, where an empty error means success and a refused read leaves the text empty.
struct ReadCase {
    const char* name;
    std::function<void(const fs::path& at)> make;  // puts something at `at`
    std::size_t limit;
    ReadRules rules;
    std::error_code expected;
    std::string text;
};

TEST(ReadRegularFile, UsesOnlyARegularFileAndNamesWhateverElseStandsThere) {
    testing::ScratchDir dir("read");
    const uid_t me = ::geteuid();
    // The first field lets a symbolic link be followed, as the link cases show: with default rules
    // a link is refused with too_many_symbolic_link_levels, with these it is read through.
    const ReadRules following{true, std::nullopt};
    // These rules follow no link and require the file's owner to be `uid`.
    auto ownedBy = [](uid_t uid) { return ReadRules{false, uid}; };
    const ReadCase cases[] = {
        {"a regular file", [](auto& at) { writeText(at, "{\"a\":1}\n"); }, 64, {}, {}, "{\"a\":1}\n"},
        {"an empty file", [](auto& at) { writeText(at, ""); }, 64, {}, {}, ""},
        {"a file of exactly the limit", [](auto& at) { writeText(at, "12345"); }, 5, {}, {}, "12345"},
        {"nothing there", [](auto&) {}, 64, {}, std::make_error_code(std::errc::no_such_file_or_directory), ""},
        {"a FIFO nobody writes to", [](auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, 64, {},
         ReadRefusal::notARegularFile, ""},
        {"a device", [](auto& at) { fs::create_symlink("/dev/zero", at); }, 64, following,
         ReadRefusal::notARegularFile, ""},
        {"a folder", [](auto& at) { fs::create_directory(at); }, 64, {}, ReadRefusal::notARegularFile, ""},
        {"a socket",
         [](auto& at) {
             // The socket is bound at the path and then closed; its node stays on disk, and
             // opening it fails with no_such_device_or_address before any check of the file's
             // type.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         64, {}, std::make_error_code(std::errc::no_such_device_or_address), ""},
        {"a link where none is expected",
         [](auto& at) {
             // The link's target is a bare file name, so it resolves in the link's own folder.
             writeText(at.string() + ".real", "x");
             fs::create_symlink(at.filename().string() + ".real", at);
         },
         64, {}, std::make_error_code(std::errc::too_many_symbolic_link_levels), ""},
        {"a link where one may be",
         [](auto& at) {
             writeText(at.string() + ".real", "x");
             fs::create_symlink(at.filename().string() + ".real", at);
         },
         64, following, {}, "x"},
        {"a link to a FIFO",
         [](auto& at) {
             ASSERT_EQ(::mkfifo((at.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(at.filename().string() + ".fifo", at);
         },
         64, following, ReadRefusal::notARegularFile, ""},
        {"a file larger than the limit", [](auto& at) { writeText(at, "123456"); }, 5, {}, ReadRefusal::tooLarge, ""},
        {"a file of the expected owner", [](auto& at) { writeText(at, "mine"); }, 64, ownedBy(me), {}, "mine"},
        {"a file of another owner than expected", [](auto& at) { writeText(at, "mine"); }, 64, ownedBy(me + 1),
         ReadRefusal::fileOfAnotherUser, ""},
    };
    // Each case gets its own path, "case0", "case1" and so on, so what one case left cannot be
    // seen by the next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir.path / ("case" + std::to_string(n++));
        c.make(at);
        // The limit is inclusive: five bytes pass a limit of 5, six are refused as tooLarge.
        const FileContents read = readRegularFile(at, c.limit, c.rules);
        EXPECT_EQ(read.error, c.expected) << read.error.message();
        EXPECT_EQ(read.text, c.text);
    }
}

}  // namespace
}  // namespace vtl

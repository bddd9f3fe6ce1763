#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/BoundedJson.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/linux/ReadWatch.h"
#include "support/ChildOutcome.h"
#include "support/Scratch.h"
#include "support/SlowDisk.h"
#include "support/WaitFor.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct TempDir : vtl::testing::ScratchDir {
    TempDir() : ScratchDir("vtl-settings") {}
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr int kCannotDropRoot = 77;

// In a child process: gives up root for the overflow user, runs `body` and exits with its
// outcome, its failures written to the error output the parent shows.
[[noreturn]] void runWithoutRoot(const std::function<void()>& body) {
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        std::_Exit(kCannotDropRoot);
    vtl::testing::exitWithOutcome(body);
}

// Runs `body` where file modes mean something: root reads and writes past every mode, so as
// root (CI runs the tests so) it runs in a child process without root; as anyone else, here.
void asUnprivilegedUser(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    int status = 0;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutRoot(body),
                [&](int exitStatus) {
                    status = exitStatus;
                    return WIFEXITED(exitStatus) &&
                           (WEXITSTATUS(exitStatus) == 0 || WEXITSTATUS(exitStatus) == kCannotDropRoot);
                },
                "");
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDropRoot)
        GTEST_SKIP() << "root cannot give up its privileges here, and as root every file can be read and written";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<fs::path> corruptCopies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("defaults.json.corrupt")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

struct Fixture {
    TempDir dir;
    vtl::testing::TestRuntime v;  // its clock: 2027-01-15 08:00:00 UTC
    std::shared_ptr<MemoryLogSink>& sink = v.logSink;
    Log& log = v.log;
    ManualClock& clock = v.clock;
    fs::path file = dir.path / "defaults.json";

    bool loggedError(std::string_view text) const {
        for (const auto& r : sink->records())
            if (r.level == LogLevel::error && r.message.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(BoundedJson, RefusesDocumentsNestedPastTheLimit) {
    EXPECT_TRUE(parseBoundedJson(nested(kMaxJsonDepth)).is_array());
    EXPECT_TRUE(parseBoundedJson(nested(kMaxJsonDepth + 1)).is_discarded());
    EXPECT_TRUE(parseBoundedJson(nested(100'000)).is_discarded());
    EXPECT_TRUE(parseBoundedJson(R"({"a": )" + nested(100'000) + "}").is_discarded());
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(parseBoundedJson(R"({"a": ")" + std::string(1000, '[') + R"("})")["a"].get<std::string>().size(), 1000u);
    EXPECT_TRUE(parseBoundedJson("{ not json").is_discarded());
}

// Each damaged file starts the program on empty settings, is kept byte for byte under a name of
// A number beyond a double reads as the largest double on its side, wherever it stands; the
// rest of the document, the texts that look like such numbers included, is read as written.
TEST(BoundedJson, ANumberBeyondADoubleIsTheLargestOnItsSide) {
    const double largest = std::numeric_limits<double>::max();
    const json read = parseBoundedJson(
        R"({"up": 1e999, "down": -1e999, "E": 1E+999, "long": )" + std::string(400, '9') +
        R"(, "fraction": 0.00001e400, "tiny": 1e-999, "zero": 0e999, "edge": 1.7976931348623157e308,)"
        R"( "past the edge": 1.7976931348623159e308, "text": "1e999", "quote\"1e999": [1e999, {"x": -2e9999}],)"
        R"( "kept": 1.5, "whole": 42})");
    ASSERT_TRUE(read.is_object()) << read.dump();
    EXPECT_EQ(read["up"].get<double>(), largest);
    EXPECT_EQ(read["down"].get<double>(), -largest);
    EXPECT_EQ(read["E"].get<double>(), largest);
    EXPECT_EQ(read["long"].get<double>(), largest);
    EXPECT_EQ(read["fraction"].get<double>(), largest);
    EXPECT_GE(read["tiny"].get<double>(), 0.0);
    EXPECT_LT(read["tiny"].get<double>(), 1e-300);
    EXPECT_EQ(read["zero"].get<double>(), 0.0);
    EXPECT_EQ(read["edge"].get<double>(), largest);
    EXPECT_EQ(read["past the edge"].get<double>(), largest);
    EXPECT_EQ(read["text"], "1e999");
    EXPECT_EQ(read["quote\"1e999"], json::parse(R"([1.7976931348623157e308, {"x": -1.7976931348623157e308}])"));
    EXPECT_EQ(read["kept"].get<double>(), 1.5);
    EXPECT_EQ(read["whole"], 42);
    // A number beyond a double in a document that is damaged otherwise leaves it damaged.
    EXPECT_TRUE(parseBoundedJson(R"({"a": 1e999,)").is_discarded());
    EXPECT_TRUE(parseBoundedJson(R"({"a": 1e999 2})").is_discarded());
    EXPECT_TRUE(parseBoundedJson(R"({"a": 01e999})").is_discarded());
    EXPECT_TRUE(parseBoundedJson("[1e999]" + nested(kMaxJsonDepth + 1)).is_discarded());
}

// One such number in the settings file costs no other value and is no damage: nothing is set
// aside, and the file is saved back with the largest double in its place.
TEST(JsonFileUserDefaults, ANumberBeyondADoubleCostsNoOtherValue) {
    Fixture f;
    std::ofstream(f.file) << R"({"a": 1e999, "b": -1e999, "c": "1e999", "d": 5, "e": [true, 1e999]})";
    {
        JsonFileUserDefaults d(f.file, f.log, f.clock);
        EXPECT_FALSE(f.loggedError("damaged"));
        EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
        EXPECT_EQ(d.number("a"), std::numeric_limits<double>::max());
        EXPECT_EQ(d.number("b"), -std::numeric_limits<double>::max());
        EXPECT_EQ(d.string("c"), "1e999");
        EXPECT_EQ(d.integer("d"), 5);
        d.set("f", 6);
    }
    EXPECT_TRUE(corruptCopies(f.dir.path).empty());
    JsonFileUserDefaults again(f.file, f.log, f.clock);
    EXPECT_EQ(again.number("a"), std::numeric_limits<double>::max());
    EXPECT_EQ(again.integer("f"), 6);
}

// its own, and is replaced by a small valid file at the first change.
TEST(JsonFileUserDefaults, DamagedFileIsKeptAsideAndReplacedBySmallValidOne) {
    const std::string big(JsonFileUserDefaults::kMaxFileBytes, 'x');
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"truncated", R"({"displayPreferences.v3": "{\"showCPU\": tr)"},
        {"wrong shape", R"(["a", "b"])"},
        {"truncated after a number beyond a double", R"({"k": 1e999, "other": tr)"},
        {"nested 100000 deep", nested(100'000)},
        {"nested under an unrelated key", R"({"k": 0, "other": )" + nested(10'000) + "}"},
        {"larger than the limit", R"({"other": ")" + big + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::ofstream(f.file, std::ios::binary) << c.content;
        JsonFileUserDefaults d(f.file, f.log, f.clock);
        EXPECT_TRUE(d.keys().empty());
        EXPECT_FALSE(d.storageProblem());
        EXPECT_TRUE(f.loggedError("damaged"));
        d.set("k", 1);
        d.flush();
        auto copies = corruptCopies(f.dir.path);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].filename(), "defaults.json.corrupt-20270115T080000Z");
        EXPECT_EQ(slurp(copies[0]), c.content);
        EXPECT_EQ(slurp(f.file), R"({"k":1})");
        EXPECT_EQ(JsonFileUserDefaults(f.file, f.log, f.clock).integer("k"), 1);
    }
}

TEST(JsonFileUserDefaults, EveryCorruptionKeepsItsOwnCopyAndTheNewestFewStay) {
    Fixture f;
    std::ofstream(f.dir.path / "defaults.json.corrupt") << "from an older version";
    for (int i = 0; i < 5; ++i) {
        std::ofstream(f.file) << "damaged " << i;
        JsonFileUserDefaults d(f.file, f.log, f.clock);
        d.set("k", i);
        d.flush();
        if (i == 1) {
            // A second corruption within the same second does not replace the first copy.
            std::ofstream(f.file) << "damaged again";
            JsonFileUserDefaults(f.file, f.log, f.clock).set("k", i);
        }
        f.clock.advance(60s);
    }
    auto copies = corruptCopies(f.dir.path);
    ASSERT_EQ(copies.size(), JsonFileUserDefaults::kKeptCopies);
    EXPECT_EQ(slurp(copies[0]), "damaged 2");
    EXPECT_EQ(slurp(copies[1]), "damaged 3");
    EXPECT_EQ(slurp(copies[2]), "damaged 4");
}

// A file that is there but cannot be read is the user's: it is never replaced, the settings
// live in memory, and the reason is given.
TEST(JsonFileUserDefaults, FileThatCannotBeReadIsNeverOverwritten) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool needsUnprivilegedUser = false;
    } cases[] = {
        {"mode 000",
         [](const fs::path& p) {
             std::ofstream(p) << R"({"k": 7})";
             fs::permissions(p, fs::perms::none);
         },
         true},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); }},
        {"link to nothing", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "missing", p); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&] {
            Fixture f;
            c.make(f.file);
            const auto before = fs::symlink_status(f.file).type();

            JsonFileUserDefaults d(f.file, f.log, f.clock);
            ASSERT_TRUE(d.storageProblem());
            EXPECT_NE(d.storageProblem()->find("cannot be read"), std::string::npos) << *d.storageProblem();
            EXPECT_TRUE(f.loggedError("cannot be read"));
            d.set("k", 1);
            d.flush();
            EXPECT_EQ(d.integer("k"), 1);  // in memory
            EXPECT_EQ(fs::symlink_status(f.file).type(), before);
            EXPECT_EQ(entries(f.dir.path), std::vector<std::string>{"defaults.json"}) << "nothing written beside it";
            if (c.needsUnprivilegedUser) {
                fs::permissions(f.file, fs::perms::owner_read);
                EXPECT_EQ(slurp(f.file), R"({"k": 7})");
            }
        };
        if (c.needsUnprivilegedUser)
            asUnprivilegedUser(check);
        else
            check();
    }
}

// Saving into a folder that refuses writes: the log names the file and the error once, however
// many settings change, and says when saving works again; a damaged file that cannot be kept
// aside stays as it is.
TEST(JsonFileUserDefaults, AFailingSaveIsLoggedOnceWithItsFileAndItsEnd) {
    const struct {
        const char* name;
        const char* content;
        const char* logged;
    } cases[] = {
        {"valid file", R"({"k": 7})", "Could not write settings to {}: Permission denied"},
        {"damaged file", "{ damaged", "Could not keep a copy of the damaged settings file {}: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asUnprivilegedUser([&] {
            Fixture f;
            std::ofstream(f.file) << c.content;
            fs::permissions(f.dir.path, fs::perms(0555));
            JsonFileUserDefaults d(f.file, f.log, f.clock);
            for (int i = 0; i < 3; ++i) {
                d.set("k", i);
                d.flush();
            }
            const std::string line = fmt::format(fmt::runtime(c.logged), f.file.string());
            std::vector<std::string> failures;
            for (const auto& r : f.sink->records())
                if (r.message.starts_with("Could not")) failures.push_back(r.message);
            ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
            EXPECT_TRUE(failures[0].starts_with(line)) << failures[0];
            ASSERT_TRUE(d.storageProblem());
            EXPECT_NE(d.storageProblem()->find(f.file.string()), std::string::npos) << *d.storageProblem();
            EXPECT_EQ(slurp(f.file), c.content);

            fs::permissions(f.dir.path, fs::perms::owner_all);
            d.set("k", 3);
            d.flush();
            EXPECT_FALSE(d.storageProblem());
            EXPECT_EQ(slurp(f.file), R"({"k":3})");
            EXPECT_TRUE(f.sink->contains(fmt::format("Settings are saved to {} again", f.file.string())));
        });
    }
}

// A change is saved on the store's own thread: the caller goes on while the disk waits, the
// saves come in order with the newest values (those made during a save go together in the
// next), and the last one is made before the store goes, as when the program quits right
// after a change.
TEST(JsonFileUserDefaults, SavesOffTheCallersThreadInOrderTheNewestWinning) {
    Fixture f;
    vtl::testing::SlowDisk disk;
    std::vector<std::string> touched;
    {
        JsonFileUserDefaults d(f.file, f.log, f.clock, disk.writer());
        sysfs::ReadWatch::watch(std::this_thread::get_id(), [&](const std::string& path) { touched.push_back(path); });
        disk.hold();
        d.set("k", 1);
        ASSERT_TRUE(vtl::testing::waitFor([&] { return disk.waiting() == 1; }));
        d.set("k", 2);
        d.set("k", 3);
        d.remove("not there");
        EXPECT_EQ(d.integer("k"), 3) << "in memory at once";
        EXPECT_EQ(disk.writes().size(), 1u);
        disk.release();
        d.flush();
        EXPECT_EQ(slurp(f.file), R"({"k":3})");
        d.set("k", 4);
        sysfs::ReadWatch::stop();
    }
    EXPECT_EQ(slurp(f.file), R"({"k":4})");
    std::vector<std::string> texts;
    for (const auto& w : disk.writes()) {
        EXPECT_NE(w.thread, std::this_thread::get_id());
        texts.push_back(w.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"k":1})", R"({"k":3})", R"({"k":4})"}));
    EXPECT_EQ(touched, std::vector<std::string>{}) << "no file touched on the caller's thread";
}

TEST(JsonFileUserDefaults, FifoAsSettingsFileDoesNotHoldStartUpAndStaysAsItIs) {
    Fixture f;
    ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
    auto opened =
        std::async(std::launch::async, [&] { return std::make_unique<JsonFileUserDefaults>(f.file, f.log, f.clock); });
    if (opened.wait_for(10s) != std::future_status::ready) {
        // Release the blocked open so that the test can end.
        int fd = ::open(f.file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "opening a FIFO as the settings file blocked";
    }
    auto d = opened.get();
    ASSERT_TRUE(d->storageProblem());
    EXPECT_NE(d->storageProblem()->find("not a regular file"), std::string::npos);
    d->set("k", 1);
    EXPECT_EQ(fs::symlink_status(f.file).type(), fs::file_type::fifo);
}

// Settings kept with the user's dotfiles: defaults.json is a link (possibly relative, possibly
// through a second link). A save replaces the file the links lead to, atomically, and the
// links stay; a damaged target is kept aside beside the target.
TEST(JsonFileUserDefaults, ASymbolicLinkIsWrittenThroughToItsTarget) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged target" : "valid target");
        Fixture f;
        const fs::path dotfiles = f.dir.path / "dotfiles" / "vantorel";
        fs::create_directories(dotfiles);
        const fs::path target = dotfiles / "defaults.json";
        std::ofstream(target) << (damaged ? "{ damaged" : R"({"k": 7})");
        fs::create_symlink("dotfiles/vantorel/defaults.json", f.dir.path / "middle.json");
        fs::create_directories(f.file.parent_path());
        fs::create_symlink("middle.json", f.file);

        JsonFileUserDefaults d(f.file, f.log, f.clock);
        EXPECT_EQ(d.integer("k"), damaged ? std::nullopt : std::optional<std::int64_t>(7));
        d.set("k", 8);
        d.flush();
        EXPECT_FALSE(d.storageProblem());
        EXPECT_TRUE(fs::is_symlink(f.file));
        EXPECT_TRUE(fs::is_symlink(f.dir.path / "middle.json"));
        EXPECT_EQ(slurp(target), R"({"k":8})");
        EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
        EXPECT_EQ(JsonFileUserDefaults(f.file, f.log, f.clock).integer("k"), 8);
        EXPECT_EQ(corruptCopies(dotfiles).size(), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_EQ(slurp(corruptCopies(dotfiles)[0]), "{ damaged");
        }
    }
}

// What is too large to keep as a value is kept in a file beside the settings file: the same
// bytes once, the newest few of a label.
TEST(JsonFileUserDefaults, ACopyTooLargeForAValueIsKeptBesideTheFile) {
    Fixture f;
    JsonFileUserDefaults d(f.file, f.log, f.clock);
    d.set("k", 1);
    d.flush();
    const std::string document = R"({"a": )" + nested(100'000) + "}";
    auto kept = d.keepCopyBeside("doc.unreadable", document);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "defaults.json.doc.unreadable-20270115T080000Z");
    EXPECT_EQ(slurp(f.dir.path / *kept), document);
    EXPECT_EQ(fs::status(f.dir.path / *kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(d.keepCopyBeside("doc.unreadable", document), kept) << "kept once";
    for (int i = 0; i < 4; ++i) {
        f.clock.advance(60s);
        d.keepCopyBeside("doc.unreadable", "other " + std::to_string(i));
    }
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(f.dir.path))
        if (e.path().filename().string().starts_with("defaults.json.doc.unreadable-")) copies.push_back(slurp(e.path()));
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"other 1", "other 2", "other 3"}));
    EXPECT_EQ(slurp(f.file), R"({"k":1})");
    // The in-memory store has no place beside it.
    MemoryUserDefaults memory;
    EXPECT_FALSE(memory.keepCopyBeside("doc.unreadable", document));
}

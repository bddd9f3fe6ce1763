// The surroundings every test runs in (support/TestEnvironment.cpp), tried through the runner
// that gives them to what is not a test program of ours (vtl_in_test_environment): started from
// a German session under umask 077, a command finds the suite's locale and umask and folders of
// its own, which go when it ends, also when it is killed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The lines the command printed, run as a user's shell would start the suite.
std::vector<std::string> runFromAGermanSession(const std::string& command) {
    // Out of this test program's own surroundings, which a program it starts would keep.
    const std::string line =
        "env -u VTL_TEST_ENVIRONMENT LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de "
        "sh -c 'umask 077 && exec \"$@\"' sh " +
        quoted(VTL_IN_TEST_ENVIRONMENT) + " sh -c " + quoted(command);
    std::vector<std::string> lines;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    ::pclose(pipe);
    return lines;
}

TEST(SuiteEnvironment, ACommandRunsInTheSuitesLocaleUmaskAndFoldersWhateverItsCallersAre) {
    const auto lines = runFromAGermanSession("echo \"$LC_ALL\"; echo \"${LANGUAGE-unset}\"; umask; echo \"$HOME\"");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "C.UTF-8");
    EXPECT_EQ(lines[1], "unset");
    EXPECT_EQ(lines[2], "0022");
    const fs::path home(lines[3]);
    EXPECT_EQ(home.filename(), "home");
    EXPECT_FALSE(fs::exists(home.parent_path())) << "the run's folder outlived it: " << home.parent_path();
}

// A killed program runs no destructor; its folder goes all the same, wherever it was made.
TEST(SuiteEnvironment, ARunThatIsKilledLeavesNoFolderBehind) {
    const auto lines = runFromAGermanSession("echo \"$HOME\"; kill -KILL \"$PPID\"");
    ASSERT_EQ(lines.size(), 1u);
    const fs::path root = fs::path(lines[0]).parent_path();
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(vtl::testing::waitFor([&] { return !fs::exists(root); }))
        << "the killed run's folder is still there: " << root;
}

}  // namespace

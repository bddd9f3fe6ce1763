// scripts/bootstrap as a new user meets it: silent and without rights when everything is there;
// otherwise it installs through sudo, or says what is missing and how root installs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/Scratch.h"

namespace {

namespace fs = std::filesystem;

// The script is read and run straight from the source tree named by the VTL_SOURCE_DIR macro.
const fs::path kScript = fs::path(VTL_SOURCE_DIR) / "scripts" / "bootstrap";

struct ScriptRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

ScriptRun run(const std::string& command) {
    ScriptRun r;
    // stderr is merged into the same pipe, so output holds both streams.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) r.output += buf;
    int status = ::pclose(pipe);
    // A run that did not exit normally, for example one killed by a signal, reports -1, the same
    // as a popen that failed.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The package names the script lists.
std::set<std::string> listedPackages() {
    std::string text = slurp(kScript);
    // The text between "PACKAGES=(" (10 characters) and the first ')' is split on whitespace:
    // "PACKAGES=(cmake xdotool)" gives {cmake, xdotool}.
    auto begin = text.find("PACKAGES=(");
    auto end = text.find(')', begin);
    std::istringstream words(text.substr(begin + 10, end - begin - 10));
    std::set<std::string> out;
    for (std::string w; words >> w;) out.insert(w);
    return out;
}

// A PATH of stand-ins: dpkg knows `installed`, `id` answers `uid`, apt-get and sudo record
// their calls in a log instead of doing anything.
struct FakeSystem {
    vtl::testing::ScratchDir scratch{"vtl-bootstrap"};
    fs::path dir = scratch.path;
    fs::path bin;
    fs::path log;

    FakeSystem(const std::set<std::string>& installed, int uid, bool withSudo) {
        bin = dir / "bin";
        log = dir / "calls.log";
        fs::create_directories(bin);
        std::string known;
        for (const auto& p : installed) known += p + "\n";
        // One name per line, which the fake dpkg-query matches as whole lines of fixed text (grep
        // -xF).
        std::ofstream(dir / "installed") << known;
        // Option words are skipped, and each name is answered like the real tool: "ii  name" on
        // stdout when the package is installed, an error on stderr otherwise.
        write("dpkg-query",
              "for p in \"$@\"; do case \"$p\" in -*) continue;; esac\n"
              "  if grep -qxF -- \"$p\" '" +
                  (dir / "installed").string() +
                  "'; then echo \"ii  $p\"; else echo \"dpkg-query: no packages found matching $p\" >&2; fi\n"
                  "done\n");
        write("id", "echo " + std::to_string(uid) + "\n");
        write("apt-get", "echo \"apt-get $*\" >> '" + log.string() + "'\n");
        // The fake sudo logs only its first argument and then execs the whole command, so the
        // apt-get it runs still logs its own line; this is why the expected log shows "sudo env"
        // before each apt-get.
        if (withSudo) write("sudo", "echo \"sudo $1\" >> '" + log.string() + "'\nexec \"$@\"\n");
        // PATH holds only bin, so env and grep are linked in from /usr/bin: the fake sudo execs
        // env, and the fake dpkg-query runs grep.
        for (const char* tool : {"env", "grep"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    }

    void write(const std::string& name, const std::string& body) const {
        std::ofstream(bin / name) << "#!/bin/bash\n" << body;
        // owner_all makes the fake executable for the user running the test.
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // Bash is named by its full path because the PATH handed to the script contains only the
    // fakes.
    ScriptRun bootstrap() const { return run("PATH='" + bin.string() + "' /bin/bash '" + kScript.string() + "'"); }
    // No log file means neither the fake apt-get nor the fake sudo ran.
    std::string calls() const { return fs::exists(log) ? slurp(log) : std::string(); }
};

TEST(Bootstrap, EverythingPresentMeansNothingDoneNothingPrintedNoRightsNeeded) {
    // uid 1000 without sudo: any attempt to install would show up in the log.
    FakeSystem system(listedPackages(), 1000, /*withSudo=*/false);
    ScriptRun r = system.bootstrap();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(system.calls(), "");
}

TEST(Bootstrap, MissingPackagesWithoutSudoAreNamedWithTheCommandThatInstallsThem) {
    auto present = listedPackages();
    present.erase("cmake");
    present.erase("qt6-svg-dev");
    FakeSystem system(present, 1000, /*withSudo=*/false);
    ScriptRun r = system.bootstrap();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("missing: cmake qt6-svg-dev"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("su -c 'apt-get update && apt-get install -y --no-install-recommends cmake qt6-svg-dev'"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(system.calls(), "") << "nothing may run without rights";
}

TEST(Bootstrap, MissingPackagesAreInstalledThroughSudoOrDirectlyAsRoot) {
    auto present = listedPackages();
    present.erase("xdotool");
    {
        // A non-root uid with sudo present: each apt-get call goes through sudo.
        FakeSystem system(present, 1000, /*withSudo=*/true);
        ScriptRun r = system.bootstrap();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(system.calls(),
                  "sudo env\napt-get update -q\nsudo env\napt-get install -y -q --no-install-recommends xdotool\n");
    }
    {
        // As root (uid 0), apt-get is called directly and sudo does not appear in the log.
        FakeSystem system(present, 0, /*withSudo=*/true);
        ScriptRun r = system.bootstrap();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(system.calls(), "apt-get update -q\napt-get install -y -q --no-install-recommends xdotool\n");
    }
}

TEST(Bootstrap, EveryListedPackageIsARealPackageThatThisMachineHas) {
    // `make test` bootstrapped this machine first: a name dpkg does not know (a virtual
    // package) would be missing here for ever, and every make target would run apt-get again.
    std::string names;
    for (const auto& p : listedPackages()) names += " '" + p + "'";
    // This runs the machine's real dpkg-query, not a fake. A name it does not know makes it exit
    // nonzero, which fails the exit-code check.
    ScriptRun r = run("dpkg-query -W -f='${db:Status-Abbrev}${Package}\\n'" + names);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::set<std::string> installed;
    // The status abbreviation for an installed package is "ii ", and the package name follows it
    // directly, so substr(3) leaves just the name.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("ii ")) installed.insert(line.substr(3));
    for (const auto& p : listedPackages()) EXPECT_TRUE(installed.count(p)) << p;
}

}  // namespace

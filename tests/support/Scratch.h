#pragma once
// Folders for a test's files. They are made under TMPDIR, which the test programs point at a
// folder of their own (support/TestEnvironment.cpp), and removed with everything in them when
// they go, whatever modes the test gave what is inside: a folder a test made unreadable would
// otherwise stop the removal without a word.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vtl::testing {

// Removes `path` and all below it, giving each folder back its owner's rights first. Never
// follows a link out of the tree; quiet about what it cannot remove (a mount, an immutable file).
inline void removeTree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return;
    if (status.type() == fs::file_type::directory) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
        std::vector<fs::path> entries;
        for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        for (const auto& entry : entries) removeTree(entry);
    }
    fs::remove(path, ec);
}

// A new folder `<TMPDIR>/<prefix>-XXXXXX`; throws when none can be made.
inline std::filesystem::path makeScratchFolder(std::string_view prefix) {
    std::string name = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a folder like " + name);
    return name;
}

// A folder of the test's own, removed with all it holds when this goes.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(std::string_view prefix = "vtl") : path(makeScratchFolder(prefix)) {}
    ~ScratchDir() { removeTree(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace vtl::testing

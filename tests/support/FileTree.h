#pragma once
// What a test reads back from the files it made, or that the code under test wrote.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vtl::testing {

// What a file holds; nothing when it cannot be read (a program's log after a run).
inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything under `root` as lstat() sees it, by its path below `root`: mode, owner and group,
// device number, a regular file's bytes and a link's target. Two snapshots differ when anything
// there was written, renamed, made, removed or changed hands. A FIFO or a device is looked at,
// never opened.
inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::ostringstream what;
        what << std::oct << st.st_mode << std::dec << ' ' << st.st_uid << ':' << st.st_gid << ' ' << st.st_rdev;
        if (S_ISREG(st.st_mode)) what << ' ' << fileText(e.path());
        if (S_ISLNK(st.st_mode)) what << " -> " << fs::read_symlink(e.path()).string();
        out[e.path().lexically_relative(root).string()] = what.str();
    }
    return out;
}

}  // namespace vtl::testing

/*
 * TempRoot gives one test a fresh scratch folder that can start as a recursive copy of a fixture()
 * folder. Files are written or removed by paths relative to it, and the whole tree is removed when
 * the TempRoot goes out of scope.
 */
#pragma once
// Shared scaffolding of the monitor tests: the test runtime and temporary machine roots.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/Scratch.h"
#include "support/TestRuntime.h"

namespace vtl::monitortest {

using testing::TestRuntime;

struct TempRoot {
    std::filesystem::path path = testing::makeScratchFolder("vtl-mon");
    explicit TempRoot(const std::filesystem::path& copyFrom = {}) {
        // copy_symlinks copies links in the fixture as links instead of following them.
        if (!copyFrom.empty())
            std::filesystem::copy(
                copyFrom, path,
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    ~TempRoot() { testing::removeTree(path); }
    void write(const std::string& rel, const std::string& text) const {
        // A leading slash is dropped because std::filesystem's operator/ with an absolute right
        // side would replace the root.
        auto p = path / rel.substr(rel.front() == '/' ? 1 : 0);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void remove(const std::string& rel) const {
        std::filesystem::remove(path / rel.substr(rel.front() == '/' ? 1 : 0));
    }
};

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(VTL_FIXTURES) / name; }

}  // namespace vtl::monitortest

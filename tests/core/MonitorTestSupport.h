#pragma once
// Shared scaffolding of the CPU, GPU and memory monitor tests: a virtual-time runtime and
// temporary machine roots.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/Task.h"
#include "platform/async/WorkerPool.h"

namespace vtl::monitortest {

struct VirtualRuntime {
    ManualClock clock;
    ManualExecutor main{clock};
    InlineWorkerPool workers;
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
    Runtime rt{main, clock, workers, log};

    // Runs a task to completion on the virtual main thread.
    template <class T>
    void finish(const Task<T>& task) {
        main.runUntilIdle();
        if (!task.isDone()) throw std::runtime_error("task did not finish");
        task.result();
    }
};

struct TempRoot {
    std::filesystem::path path;
    explicit TempRoot(const std::filesystem::path& copyFrom = {}) {
        char tmpl[] = "/tmp/vtl-mon-XXXXXX";
        path = ::mkdtemp(tmpl);
        if (!copyFrom.empty())
            std::filesystem::copy(
                copyFrom, path,
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    ~TempRoot() { std::filesystem::remove_all(path); }
    void write(const std::string& rel, const std::string& text) const {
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

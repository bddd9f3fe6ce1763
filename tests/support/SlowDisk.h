#pragma once
// A disk whose writes wait while the test holds them (a save whose fsync meets a network home
// or a busy disk), then go to the real file through the atomic write. Each write is recorded
// with the thread that made it, so a test sees who would have waited. A held write gives up
// waiting after a long deadline, so that a save made on the test's own thread fails the test
// instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"

namespace vtl::testing {

class SlowDisk {
  public:
    struct Write {
        std::thread::id thread;
        std::string text;
    };

    JsonFileUserDefaults::FileWriter writer() {
        return [this](const std::filesystem::path& file, std::string_view text, mode_t mode) {
            {
                std::unique_lock lock(mutex_);
                writes_.push_back({std::this_thread::get_id(), std::string(text)});
                ++waiting_;
                released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
                --waiting_;
            }
            return writeFileAtomically(file, text, mode);
        };
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Writes waiting now.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<Write> writes_;
};

}  // namespace vtl::testing

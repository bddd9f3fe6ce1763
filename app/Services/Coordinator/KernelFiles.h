#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Services/CPU/CPUMonitor.h"
#include "Services/Devices/DiskIOMonitor.h"
#include "Services/Memory/MemoryMonitor.h"
#include "platform/Runtime.h"
#include "platform/async/Task.h"

namespace vtl {

// The CPU usage, memory and disk samples of a tick, read in one worker job: /proc/stat,
// /proc/meminfo (with a due pressure poll) and /proc/diskstats are made from the kernel's
// memory, so one hand-off out and one back serve all three. The job claims each read as it
// begins it, so that a read that hangs holds its own source only: a later tick publishes the
// reads a job still out has made, takes over those it has not begun, and skips the one it is
// in; once that read has been out for staleAfter, its source's last reading is old and
// unknown until the read comes back. Main thread only, but for the job.
class KernelFiles {
  public:
    // Told of each read's outcome on the main thread, by name ("CPU", "CPU clock", "Memory",
    // "Disk"); no error: it succeeded.
    using Report = std::function<void(std::string_view what, std::exception_ptr error)>;

    KernelFiles(Runtime& rt, CPUMonitor& cpu, MemoryMonitor& memory, DiskIOMonitor& disk, Report report);
    // Lets go of the reads no job has begun and waits for one a worker is in.
    ~KernelFiles();
    KernelFiles(const KernelFiles&) = delete;
    KernelFiles& operator=(const KernelFiles&) = delete;

    // Begins the reads asked for that are not out (the CPU's once the monitor has its engine)
    // and publishes them when the job is back, the CPU's with its cluster clocks; ends then, or
    // at once when there was nothing to begin.
    Task<void> sample(bool cpu, bool memory, bool disk);
    // How long a read may be out before its source's last reading is old.
    void setStaleAfter(Duration limit) {
        staleAfter_ = limit;
        disk_.setStaleAfter(limit);
    }
    // Whether the CPU usage (with its clocks) or the memory read has been out for staleAfter or
    // longer; the disk's sampler tells its own (DiskIOMonitor::isStale).
    bool cpuOverdue() const { return overdue(cpuRead); }
    bool memoryOverdue() const { return overdue(memoryRead); }

  private:
    enum Read : std::size_t { cpuRead, memoryRead, diskRead, kReads };
    // A read's way through a job: asked for, then begun and made by the worker, then published
    // on the main thread; or taken over by a later job before the worker began it.
    enum State : int { notAsked, waiting, reading, made, publishing, published, takenOver };
    struct Job {
        std::array<std::atomic<int>, kReads> state{};
        std::array<std::exception_ptr, kReads> error;
        std::optional<CPUStats> usage;
        Task<std::optional<CPUMonitor::ClockReading>> clock;
        std::optional<MemoryMonitor::Sample> memory;
        std::optional<DiskIOReading> disk;
    };
    // What the workers and the owner share: the owner waits for a job a worker is in.
    struct Workers {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool ownerGone = false;
    };

    // `co_await HandOff{...}`: the job runs on a worker and the awaiting coroutine goes on
    // on the main thread.
    struct HandOff {
        KernelFiles& self;
        std::shared_ptr<Job> job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };

    bool overdue(Read read) const;
    bool claim(const std::shared_ptr<Job>& job, Read read);
    void runJob(Job& job);
    // Publishes a read the job has made; the CPU's waits for its cluster clocks.
    void publish(const std::shared_ptr<Job>& job, Read read);
    void publishIfMade(const std::shared_ptr<Job>& job, Read read);
    Task<void> publishCPU(std::shared_ptr<Job> job);
    void released(const std::shared_ptr<Job>& job, Read read);

    Runtime& rt_;
    CPUMonitor& cpu_;
    MemoryMonitor& memory_;
    DiskIOMonitor& disk_;
    Report report_;
    // The job each read is out with, until it is published, and when it was asked for.
    std::array<std::shared_ptr<Job>, kReads> out_;
    std::array<TimePoint, kReads> askedAt_{};
    Duration staleAfter_ = SourceSampler::kDefaultStaleAfter;
    std::shared_ptr<Workers> workers_ = std::make_shared<Workers>();
};

}  // namespace vtl

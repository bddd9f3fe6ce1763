#include "Services/Coordinator/KernelFiles.h"

#include <utility>

#include "platform/async/Resumption.h"

namespace vtl {

namespace {
constexpr std::string_view kNames[] = {"CPU", "Memory", "Disk"};
}  // namespace

KernelFiles::KernelFiles(Runtime& rt, CPUMonitor& cpu, MemoryMonitor& memory, DiskIOMonitor& disk, Report report)
    : rt_(rt), cpu_(cpu), memory_(memory), disk_(disk), report_(std::move(report)) {}

KernelFiles::~KernelFiles() {
    for (std::size_t r = 0; r < kReads; ++r) {
        int state = waiting;
        if (out_[r]) out_[r]->state[r].compare_exchange_strong(state, takenOver);
    }
    std::unique_lock lock(workers_->mutex);
    workers_->ownerGone = true;
    workers_->idle.wait(lock, [&] { return workers_->running == 0; });
}

Task<void> KernelFiles::sample(bool cpu, bool memory, bool disk) {
    // The usage is read only once the monitor has its engine: it is made on the main thread
    // after the start-up read, and the job must not look at it while that happens.
    cpu = cpu && cpu_.engine();
    auto job = std::make_shared<Job>();
    bool any = false;
    if (cpu) any = claim(job, cpuRead) || any;
    if (memory) any = claim(job, memoryRead) || any;
    if (disk) any = claim(job, diskRead) || any;
    if (!any) co_return;
    // Named, not temporaries of the co_await expressions: GCC 12 destroys a coroutine call's
    // by-value argument there twice.
    HandOff handOff{*this, job};
    co_await handOff;
    // The disk and the memory wait for nothing more; the CPU for its clocks.
    publishIfMade(job, diskRead);
    publishIfMade(job, memoryRead);
    if (job->state[cpuRead].load(std::memory_order_acquire) == made) {
        Task<void> publishing = publishCPU(job);
        co_await publishing;
    }
}

void KernelFiles::publishIfMade(const std::shared_ptr<Job>& job, Read read) {
    if (job->state[read].load(std::memory_order_acquire) == made) publish(job, read);
}

bool KernelFiles::overdue(Read read) const {
    return out_[read] && rt_.clock.continuousNow() - askedAt_[read] >= staleAfter_;
}

bool KernelFiles::claim(const std::shared_ptr<Job>& job, Read read) {
    if (const std::shared_ptr<Job> held = out_[read]) {
        int state = waiting;
        if (held->state[read].compare_exchange_strong(state, takenOver, std::memory_order_acq_rel)) {
            // Not begun by the job it was asked of (held in an earlier read): this job reads
            // it, with what was begun for it here.
            if (read == cpuRead) job->clock = std::move(held->clock);
            if (read == memoryRead) job->memory = std::move(held->memory);
            job->state[read].store(waiting, std::memory_order_relaxed);
            out_[read] = job;
            return true;
        }
        // Made by a job held in a later read: published now, and read anew below.
        if (state == made) {
            if (read == cpuRead) {
                (void)publishCPU(held);
            } else {
                publish(held, read);
            }
        }
        if (out_[read]) {
            // Still being read (or the CPU's clocks still out): skipped, and once overdue the
            // source's last reading is old (the disk's sampler tells that itself).
            if (read == diskRead) (void)disk_.beginRead();
            if (read == cpuRead && overdue(read)) cpu_.markOld();
            if (read == memoryRead && overdue(read)) memory_.markOld();
            return false;
        }
    }
    switch (read) {
        case cpuRead: job->clock = cpu_.sampleClock(); break;
        case memoryRead: job->memory = memory_.beginSample(); break;
        case diskRead:
            if (!disk_.beginRead()) return false;
            break;
        case kReads: return false;
    }
    job->state[read].store(waiting, std::memory_order_relaxed);
    out_[read] = job;
    askedAt_[read] = rt_.clock.continuousNow();
    return true;
}

void KernelFiles::runJob(Job& job) {
    auto attempt = [&job](Read read, auto&& make) {
        int state = waiting;
        if (!job.state[read].compare_exchange_strong(state, reading, std::memory_order_acq_rel)) return;
        // One read failing leaves the others their turn.
        try {
            make();
        } catch (...) {
            job.error[read] = std::current_exception();
        }
        job.state[read].store(made, std::memory_order_release);
    };
    attempt(cpuRead, [&] { job.usage = cpu_.readUsage(); });
    attempt(memoryRead, [&] { memory_.read(*job.memory); });
    attempt(diskRead, [&] { job.disk = disk_.read(); });
}

void KernelFiles::HandOff::await_suspend(std::coroutine_handle<> h) {
    self.rt_.workers.submit(
        [&self = self, job = job, next = Resumption(h), workers = self.workers_, &main = self.rt_.main]() mutable {
            bool ownerGone = false;
            {
                std::lock_guard lock(workers->mutex);
                ownerGone = workers->ownerGone;
                if (!ownerGone) ++workers->running;
            }
            // Gone: every read the job was asked for has been let go.
            if (!ownerGone) {
                self.runJob(*job);
                std::lock_guard lock(workers->mutex);
                --workers->running;
                workers->idle.notify_all();
            }
            // Not resumed once the owner is gone: dropped, the sample is destroyed.
            main.post([next = std::move(next), workers]() mutable {
                if (!workers->ownerGone) next.resume();
            });
        });
}

void KernelFiles::released(const std::shared_ptr<Job>& job, Read read) {
    job->state[read].store(published, std::memory_order_relaxed);
    if (out_[read] == job) out_[read].reset();
}

void KernelFiles::publish(const std::shared_ptr<Job>& job, Read read) {
    released(job, read);
    report_(kNames[read], job->error[read]);
    if (read == memoryRead) memory_.publish(*job->memory);
    if (read == diskRead) disk_.finishRead(std::move(job->disk));
}

Task<void> KernelFiles::publishCPU(std::shared_ptr<Job> job) {
    job->state[cpuRead].store(publishing, std::memory_order_relaxed);
    std::optional<CPUMonitor::ClockReading> clock;
    if (job->clock.valid()) {
        try {
            clock = co_await job->clock;
            report_("CPU clock", nullptr);
        } catch (...) {
            report_("CPU clock", std::current_exception());
        }
    }
    released(job, cpuRead);
    report_(kNames[cpuRead], job->error[cpuRead]);
    cpu_.publish(std::move(job->usage), std::move(clock));
}

}  // namespace vtl

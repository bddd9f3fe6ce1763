#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/async/Clock.h"
#include "platform/async/Executor.h"

namespace vtl {

class LoopExecutor;

// The end of the program, held to a bound. From the quit's beginning (a termination signal, or
// the end of the event loop), the teardown (the fans handed back first, then the workers' last
// jobs, the windows, the saves) has `within` to finish: a disk, mount or driver that does not
// answer (a write or fsync on a hung network home, a read of a hung sensor) cannot keep a quit
// from ending. At the bound the teardown is
// given up: the log names what the teardown was doing and each write and job that had not
// finished, the temporary files of the writes that did not finish are removed (for a short
// while; one its hung write still holds, as a write in the kernel holds its file, is named, and
// removed by a process of its own once the end of the program lets the write go), and the
// program ends,
// with status 1 when a write of the user's was lost (so that whoever quit it, a session
// manager or a script, is not told that all was kept), else 0, as an orderly quit.
// A write still going on at the bound is lost, not waited for: on a disk that takes longer
// than the bound the file keeps what it held before, and the log says so.
class QuitDeadline {
  public:
    static constexpr Duration kWithin = std::chrono::seconds(5);
    static constexpr Duration kRemoveWithin = std::chrono::milliseconds(500);
    // How long a temporary file still held by its write is waited for after the end (by a
    // process of its own), where the kernel lets that wait be cut short.
    static constexpr Duration kRemoveAfterTheEndWithin = std::chrono::seconds(30);
    // The status of a quit that lost a write.
    static constexpr int kLostWrite = 1;
    using End = std::function<void(int status)>;

    // The program: the bound is kept by a thread of its own, started by begin(), and the end
    // is _exit(); the jobs named are the threads that wait on a file (a read held in a driver).
    QuitDeadline(Log& log, const Clock& clock, Duration within = kWithin);
    // Tests: `timers` keeps the bound, `end` stands for the end of the process.
    QuitDeadline(Log& log, Executor& timers, End end, Duration within = kWithin);
    ~QuitDeadline();
    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;

    // Work the teardown may wait for besides the writes, named when it has not finished ("a read
    // of /sys/...").
    void watchJobs(std::function<std::vector<std::string>()> jobs);
    // The quit has begun: the teardown has `within` from now.
    void begin();
    // What the teardown does now ("handing the fans back"), named if it is still at it at the
    // bound.
    void step(std::string what);
    // A termination signal arrived during the teardown (any thread): said, and the bound holds;
    // it does not cut short a save that may still land in time.
    void signalled(int signalNumber);
    // Gives the teardown up now, for `why` (any thread; the program is held and will not get
    // to its teardown): logs and removes as at the bound, and returns the status to end with.
    int giveUp(const std::string& why);
    // The teardown is done in time: the bound no longer runs. Returns `status`, or, when the
    // bound was reached meanwhile, the status the program ended with.
    int finished(int status);

  private:
    void reachBound();
    int giveUpLocked(const std::string& why);

    Logger log_;
    Duration within_;
    End end_;
    Executor* timers_ = nullptr;
    const Clock* clock_ = nullptr;
    std::unique_ptr<LoopExecutor> ownLoop_;
    std::thread ownThread_;

    std::mutex mutex_;
    std::function<std::vector<std::string>()> jobs_;  // guarded by mutex_
    std::string step_;                               // guarded by mutex_
    bool begun_ = false;                             // guarded by mutex_
    bool done_ = false;                              // guarded by mutex_
    std::optional<TimerId> timer_;                   // guarded by mutex_
    // Held from the bound (or a give-up) to the end: finished() waits on it.
    std::mutex ending_;
    std::optional<int> endedWith_;  // guarded by ending_
};

}  // namespace vtl

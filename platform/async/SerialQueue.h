#pragma once
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/async/Executor.h"
#include "platform/async/Resumption.h"
#include "platform/async/WorkerPool.h"

namespace vtl {

// Stands in for an actor: work runs on the pool, one item at a time, in submission order.
// Awaiting run() from a coroutine hops to the queue and back to the home executor.
class SerialQueue {
  public:
    SerialQueue(WorkerPool& pool, Executor& home, std::string label)
        : pool_(pool), home_(home), label_(std::move(label)) {}
    // Drops the work not yet started and waits for the item in progress, so that a worker
    // never touches a queue whose owner is gone.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    Executor& home() { return home_; }

    void async(std::function<void()> work);

    template <class F>
    auto run(F f) {
        using R = std::invoke_result_t<F&>;
        return RunAwaiter<F, R>(*this, std::move(f));
    }

  private:
    template <class F, class R>
    struct RunAwaiter {
        RunAwaiter(SerialQueue& q, F f) : queue(q), fn(std::move(f)) {}
        SerialQueue& queue;
        F fn;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        std::exception_ptr error;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            // The job holds the coroutine: dropped unrun by a queue that ends, it destroys it.
            queue.async([this, next = Resumption(h)]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                        result = true;
                    } else {
                        result.emplace(fn());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                queue.home_.post([next = std::move(next)]() mutable { next.resume(); });
            });
        }
        R await_resume() {
            if (error) std::rethrow_exception(error);
            if constexpr (!std::is_void_v<R>) return std::move(*result);
        }
    };

    void drain();

    WorkerPool& pool_;
    Executor& home_;
    std::string label_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
};

}  // namespace vtl

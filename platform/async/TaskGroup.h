#pragma once
#include <coroutine>
#include <memory>

#include "platform/async/Executor.h"
#include "platform/async/Task.h"

namespace vtl {

// Tasks begun together on the main thread and awaited together, for a bounded time:
// `co_await group.waitAtMost(d)` resumes when every added task has ended or when `d` has
// passed, whichever comes first. A task still running then goes on by itself. Main thread
// only; the group may end before its tasks do.
class TaskGroup {
  public:
    explicit TaskGroup(Executor& main) : state_(std::make_shared<State>(main)) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // An invalid task (nothing begun) is ignored. The task's own error is its business: wrap
    // it in a coroutine that handles it.
    void add(Task<void> task) {
        if (!task.valid() || task.isDone()) return;
        ++state_->pending;
        track(std::move(task), state_);
    }

    std::size_t pending() const { return state_->pending; }

    auto waitAtMost(Duration limit) {
        struct Awaiter {
            std::shared_ptr<State> st;
            Duration limit;
            bool await_ready() const noexcept { return st->pending == 0; }
            void await_suspend(std::coroutine_handle<> h) {
                st->waiter = h;
                std::weak_ptr<State> weak = st;
                st->timer = st->main.postAfter(limit, [weak] {
                    if (auto s = weak.lock()) s->resumeWaiter();
                });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{state_, limit};
    }

  private:
    struct State {
        explicit State(Executor& e) : main(e) {}
        Executor& main;
        std::size_t pending = 0;
        std::coroutine_handle<> waiter;
        TimerId timer = 0;

        void resumeWaiter() {
            if (!waiter) return;
            auto h = waiter;
            waiter = {};
            main.cancel(timer);
            h.resume();
        }
    };

    static Task<void> track(Task<void> task, std::shared_ptr<State> st) {
        try {
            co_await task;
        } catch (...) {}
        if (--st->pending == 0 && st->waiter) {
            // Resumed as a later item of the main loop, not from inside this task.
            st->main.post([st] { st->resumeWaiter(); });
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vtl

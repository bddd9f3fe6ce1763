#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/async/Executor.h"
#include "platform/async/Resumption.h"
#include "platform/async/Task.h"

namespace vtl {

// Tasks begun together on the main thread and awaited together, for a bounded time:
// `co_await group.waitAtMost(d)` resumes when every added task has ended or when `d` has
// passed, whichever comes first. A task still running then goes on by itself. Main thread
// only; the group may end before its tasks do.
class TaskGroup {
  public:
    // Told of a task that ended with an error, with the name it was added with.
    using ErrorHandler = std::function<void(std::string_view what, const std::exception& error)>;
    // Told of a task that ended without an error, with the name it was added with.
    using SuccessHandler = std::function<void(std::string_view what)>;

    explicit TaskGroup(Executor& main, ErrorHandler onError = {}, SuccessHandler onSuccess = {})
        : state_(std::make_shared<State>(main, std::move(onError), std::move(onSuccess))) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // An invalid task (nothing begun) is ignored. An error the task ends with (also one it
    // has already ended with) goes to the group's handler with `what`, a name that lives as
    // long as the task (a literal); one that is no std::exception is dropped.
    void add(Task<void> task, std::string_view what = {}) {
        if (!task.valid()) return;
        if (task.isDone()) {
            try {
                task.result();
                state_->succeeded(what);
            } catch (const std::exception& e) {
                state_->report(what, e);
            } catch (...) {}
            return;
        }
        ++state_->pending;
        track(std::move(task), what, state_);
    }

    std::size_t pending() const { return state_->pending; }

    auto waitAtMost(Duration limit) {
        struct Awaiter {
            std::shared_ptr<State> st;
            Duration limit;
            bool await_ready() const noexcept { return st->pending == 0; }
            void await_suspend(std::coroutine_handle<> h) {
                // The timer holds the waiter; the group, which its waiter holds, only finds it.
                Resumption waiter(h);
                st->waiter = waiter.weak();
                std::weak_ptr<State> weak = st;
                st->timer = st->main.postAfter(limit, [weak, waiter]() mutable {
                    if (auto s = weak.lock()) s->waiter = {};
                    waiter.resume();
                });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{state_, limit};
    }

  private:
    struct State {
        State(Executor& e, ErrorHandler h, SuccessHandler s)
            : main(e), onError(std::move(h)), onSuccess(std::move(s)) {}
        Executor& main;
        ErrorHandler onError;
        SuccessHandler onSuccess;
        std::size_t pending = 0;
        Resumption::Weak waiter;
        TimerId timer = 0;

        void report(std::string_view what, const std::exception& e) {
            if (onError) onError(what, e);
        }
        void succeeded(std::string_view what) {
            if (onSuccess) onSuccess(what);
        }

        void resumeWaiter() {
            Resumption h = std::exchange(waiter, {}).lock();
            if (!h) return;
            main.cancel(timer);
            h.resume();
        }
    };

    static Task<void> track(Task<void> task, std::string_view what, std::shared_ptr<State> st) {
        try {
            co_await task;
            st->succeeded(what);
        } catch (const std::exception& e) {
            st->report(what, e);
        } catch (...) {}
        if (--st->pending == 0 && st->waiter.lock()) {
            // Resumed as a later item of the main loop, not from inside this task.
            st->main.post([st] { st->resumeWaiter(); });
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vtl

#pragma once
// A minimal eager coroutine task. A Task starts running when called and keeps running if its
// handle is dropped (a detached task); cancel() asks it to stop at its next sleep or check.
// All resumption happens on the main executor, so a task's state is touched by one thread.
//
// Write coroutines as named functions or member functions; a lambda coroutine's captures die
// with the lambda object, before the coroutine ends.
//
// A task suspended where nothing will resume it any more (its executor, queue or timer went
// with it inside: see Resumption) is destroyed, and so is the coroutine awaiting it.
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/Executor.h"
#include "platform/async/Resumption.h"

namespace vtl {

struct CancelState {
    bool cancelled = false;
    std::map<std::uint64_t, std::function<void()>> onCancel;
    std::uint64_t nextId = 1;

    void cancel() {
        if (cancelled) return;
        cancelled = true;
        auto callbacks = std::move(onCancel);
        onCancel.clear();
        for (auto& [id, fn] : callbacks) fn();
    }
};

namespace detail {

template <class T>
struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> continuation;
    std::shared_ptr<CancelState> cancel = std::make_shared<CancelState>();
};
template <>
struct TaskState<void> {
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> continuation;
    std::shared_ptr<CancelState> cancel = std::make_shared<CancelState>();
};

template <class T>
class Task;

template <class T, class Derived>
struct PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    PromiseBase() = default;
    PromiseBase(const PromiseBase&) = delete;
    PromiseBase& operator=(const PromiseBase&) = delete;
    // Destroyed before its end: the coroutine awaiting it would never be resumed, and goes too.
    ~PromiseBase() {
        if (state->done) return;
        if (auto next = std::exchange(state->continuation, {})) next.destroy();
    }

    std::suspend_never initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<Derived> h) noexcept {
                auto st = h.promise().state;
                st->done = true;
                auto next = st->continuation;
                h.destroy();
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        return Final{};
    }
    void unhandled_exception() { state->error = std::current_exception(); }
};

}  // namespace detail

template <class T = void>
class Task {
  public:
    struct promise_type : detail::PromiseBase<T, promise_type> {
        Task get_return_object() { return Task(this->state); }
        template <class U>
        void return_value(U&& v) {
            this->state->value.emplace(std::forward<U>(v));
        }
    };

    Task() = default;
    bool valid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }
    bool isCancelled() const { return state_ && state_->cancel->cancelled; }
    void cancel() {
        if (state_) state_->cancel->cancel();
    }
    // The result of a finished task (rethrows its error).
    const T& result() const {
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<detail::TaskState<T>> st;
            bool await_ready() const noexcept { return st->done; }
            void await_suspend(std::coroutine_handle<> h) { st->continuation = h; }
            T await_resume() {
                if (st->error) std::rethrow_exception(st->error);
                return std::move(*st->value);
            }
        };
        return Awaiter{state_};
    }

  private:
    explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

template <>
class Task<void> {
  public:
    struct promise_type : detail::PromiseBase<void, promise_type> {
        Task get_return_object() { return Task(this->state); }
        void return_void() {}
    };

    Task() = default;
    bool valid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }
    bool isCancelled() const { return state_ && state_->cancel->cancelled; }
    void cancel() {
        if (state_) state_->cancel->cancel();
    }
    void result() const {
        if (state_->error) std::rethrow_exception(state_->error);
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<detail::TaskState<void>> st;
            bool await_ready() const noexcept { return st->done; }
            void await_suspend(std::coroutine_handle<> h) { st->continuation = h; }
            void await_resume() {
                if (st->error) std::rethrow_exception(st->error);
            }
        };
        return Awaiter{state_};
    }

  private:
    explicit Task(std::shared_ptr<detail::TaskState<void>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::TaskState<void>> state_;
};

struct IsCancelledAwaiter {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        cancelled = h.promise().state->cancel->cancelled;
        return false;
    }
    bool await_resume() const noexcept { return cancelled; }
};

// `co_await isCancelled()` inside a Task: whether the running task has been cancelled.
inline IsCancelledAwaiter isCancelled() { return {}; }

struct SleepAwaiter {
    Executor& exec;
    Duration delay;
    struct Shared {
        bool slept = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto cancel = h.promise().state->cancel;
        if (cancel->cancelled) return false;
        auto sh = shared;
        std::uint64_t cbId = cancel->nextId++;
        Resumption sleeper(h);
        Resumption::Weak weak = sleeper.weak();
        Executor* ex = &exec;
        // The timer holds the sleeper; a cancellation finds it only while the timer does.
        TimerId timer = exec.postAfter(delay, [sh, cancel, cbId, sleeper]() mutable {
            sh->slept = true;
            cancel->onCancel.erase(cbId);
            sleeper.resume();
        });
        cancel->onCancel.emplace(cbId, [ex, timer, weak] {
            Resumption early = weak.lock();
            if (!early) return;
            ex->cancel(timer);
            ex->post([early]() mutable { early.resume(); });
        });
        return true;
    }
    bool await_resume() const noexcept { return shared->slept; }
};

// `co_await sleepFor(exec, d)`: true after the full delay, false at once when the task is
// (or becomes) cancelled. Resumes on `exec`.
inline SleepAwaiter sleepFor(Executor& exec, Duration d) { return SleepAwaiter{exec, d}; }

// Hops to the executor: the rest of the coroutine runs as a later item there.
inline auto resumeOn(Executor& exec) {
    struct Awaiter {
        Executor& exec;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            exec.post([next = Resumption(h)]() mutable { next.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{exec};
}

}  // namespace vtl

#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"

namespace vtl {

// One call on a thread of its own, for a call that a disk may hold for good (a read in the home
// folder, which may be a network mount whose server is gone). Its caller waits for it at most a
// bound (waitFor) or hears of it on the main executor (whenDone): a call that never comes back
// holds its own thread and nothing else. That thread is left to end on its own; it holds the call
// and its result and nothing of the caller's, and once the handle has gone it hands the result to
// no one. The call must not refer to anything that may go before it ends.
template <class T>
class OwnThreadCall {
  public:
    explicit OwnThreadCall(std::function<T()> call) : state_(std::make_shared<State>()) {
        std::thread([state = state_, call = std::move(call)] {
            T result = call();
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->arrived.notify_all();
            state->deliverLocked();
        }).detach();
    }
    ~OwnThreadCall() {
        const std::lock_guard lock(state_->mutex);
        state_->then = nullptr;
        state_->executor = nullptr;
    }
    OwnThreadCall(const OwnThreadCall&) = delete;
    OwnThreadCall& operator=(const OwnThreadCall&) = delete;

    // The result once it is there, waiting for it at most `within`: nothing when it has not come.
    std::optional<T> waitFor(Duration within) {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_for(lock, within, [this] { return state_->result.has_value(); });
        return state_->result;
    }
    // `then` gets the result on `executor` once it is there, unless this handle has gone by then,
    // or `needed` says that result changes nothing (then the main thread hears nothing of it).
    void whenDone(Executor& executor, std::function<void(T)> then, std::function<bool(const T&)> needed = {}) {
        const std::lock_guard lock(state_->mutex);
        state_->executor = &executor;
        state_->then = std::move(then);
        state_->needed = std::move(needed);
        state_->deliverLocked();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<T> result;
        Executor* executor = nullptr;
        std::function<void(T)> then;
        std::function<bool(const T&)> needed;

        // Posted under the lock: the handle, and with it the executor, is still there.
        void deliverLocked() {
            if (!result || !then || !executor) return;
            if (!needed || needed(*result))
                executor->post([then = std::move(then), result = *result] { then(result); });
            then = nullptr;
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace vtl

#pragma once
// A suspended coroutine, held by what is to resume it: a timer, an item posted to an executor,
// a job on a queue or the pool, a list of waiters. It is resumed at most once. When the last
// holder goes without resuming it (an executor or a queue that ends with work still in it, a
// timer cancelled for good, an owner that is gone), the coroutine is destroyed instead, and with
// it every coroutine that awaits it (see Task), so that no frame is left suspended for good.
//
// Destroying a frame runs the destructors of its locals: a coroutine whose locals act on other
// objects when they go must look those objects up again there (they may be gone).
//
// Copies share the one coroutine (a std::function must be copyable); what may resume it early
// but must not keep it alive (a cancellation, a group that may end first) holds a Weak.
#include <coroutine>
#include <memory>
#include <utility>

namespace vtl {

class Resumption {
    struct Frame;

  public:
    class Weak {
      public:
        Weak() = default;
        // The coroutine while some holder still has it; else an empty Resumption.
        Resumption lock() const { return Resumption(frame_.lock()); }

      private:
        friend class Resumption;
        explicit Weak(std::weak_ptr<Frame> frame) : frame_(std::move(frame)) {}
        std::weak_ptr<Frame> frame_;
    };

    Resumption() = default;
    explicit Resumption(std::coroutine_handle<> handle) : frame_(std::make_shared<Frame>(handle)) {}

    // Resumes the coroutine unless some holder has already; this holder lets go of it.
    void resume() {
        std::shared_ptr<Frame> frame = std::move(frame_);
        if (!frame) return;
        if (auto handle = std::exchange(frame->handle, {})) handle.resume();
    }
    explicit operator bool() const { return frame_ && frame_->handle; }
    Weak weak() const { return Weak(frame_); }

  private:
    struct Frame {
        explicit Frame(std::coroutine_handle<> h) : handle(h) {}
        ~Frame() {
            if (handle) handle.destroy();
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        std::coroutine_handle<> handle;
    };
    explicit Resumption(std::shared_ptr<Frame> frame) : frame_(std::move(frame)) {}

    std::shared_ptr<Frame> frame_;
};

}  // namespace vtl

#pragma once
// A way back to an object for callbacks that may outlive it. The object holds the anchor and
// drops it first thing in its destructor; a callback holds a Weak and finds the object only
// while the anchor stands. Finding it does not keep it alive, so such callbacks run where
// the object is destroyed (its main thread or its serial queue).
#include <memory>

namespace vtl {

template <class T>
class SelfAnchor {
  public:
    class Weak {
      public:
        Weak() = default;
        // The object, or null once its anchor is gone.
        T* get() const {
            auto p = anchor_.lock();
            return p ? *p : nullptr;
        }

      private:
        friend class SelfAnchor;
        explicit Weak(std::weak_ptr<T*> anchor) : anchor_(std::move(anchor)) {}
        std::weak_ptr<T*> anchor_;
    };

    explicit SelfAnchor(T* self) : anchor_(std::make_shared<T*>(self)) {}
    SelfAnchor(const SelfAnchor&) = delete;
    SelfAnchor& operator=(const SelfAnchor&) = delete;

    Weak weak() const { return Weak(anchor_); }
    void reset() { anchor_.reset(); }

  private:
    std::shared_ptr<T*> anchor_;
};

}  // namespace vtl

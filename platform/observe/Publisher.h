/*
 * Publisher wraps a subscribe function: sink passes it a handler and returns the Cancellable that
 * ends that subscription. Subject's publisher adds handlers to the subject's id-keyed map. The
 * operators build new Publishers whose subscribe function sinks the source and wraps the handler,
 * so every sink of an operator gets its own state (last value, held value, timer). Cancelling an
 * operator's subscription cancels its source subscriptions in turn. The throttles post timers on
 * an Executor held by reference, so it must outlive every subscription.
 */
#pragma once
// Type-erased change streams and the operators the app uses on them:
// merge, removeDuplicates, throttleLatest and map.
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/Executor.h"
#include "platform/observe/Subject.h"

namespace vtl {

template <class T>
class Publisher {
  public:
    using Handler = std::function<void(const T&)>;
    using SubscribeFn = std::function<Cancellable(Handler)>;

    Publisher() = default;
    explicit Publisher(SubscribeFn fn) : subscribe_(std::move(fn)) {}

    // A default-constructed Publisher drops the handler and returns an inactive Cancellable.
    [[nodiscard]] Cancellable sink(Handler h) const { return subscribe_ ? subscribe_(std::move(h)) : Cancellable(); }

  private:
    SubscribeFn subscribe_;
};

template <class T>
Publisher<T> Subject<T>::publisher() const {
    // Only a weak pointer is kept, so a publisher does not keep the subscriber list alive. Once
    // the Subject is gone, sink returns an empty Cancellable.
    std::weak_ptr<Subs> weak = subs_;
    return Publisher<T>([weak](typename Publisher<T>::Handler h) -> Cancellable {
        auto subs = weak.lock();
        if (!subs) return Cancellable();
        // Ids only increase, so erasing by id removes this handler and no other.
        auto id = subs->nextId++;
        subs->handlers.emplace(id, std::make_shared<typename Subject<T>::Handler>(std::move(h)));
        return Cancellable([weak, id] {
            // Cancelling after the Subject is gone does nothing.
            if (auto s = weak.lock()) s->handlers.erase(id);
        });
    });
}

template <class T>
Publisher<T> merge(std::vector<Publisher<T>> sources) {
    return Publisher<T>([sources = std::move(sources)](typename Publisher<T>::Handler h) {
        auto subs = std::make_shared<std::vector<Cancellable>>();
        auto shared = std::make_shared<typename Publisher<T>::Handler>(std::move(h));
        // All sources feed one shared handler; values arrive in whatever order the sources send
        // them.
        for (auto& s : sources) subs->push_back(s.sink([shared](const T& v) { (*shared)(v); }));
        // Clearing the vector destroys each inner Cancellable, which ends each source
        // subscription.
        return Cancellable([subs] { subs->clear(); });
    });
}

template <class T, class U, class F>
Publisher<U> map(Publisher<T> source, F f) {
    return Publisher<U>([source = std::move(source), f](typename Publisher<U>::Handler h) {
        return source.sink([f, h = std::move(h)](const T& v) { h(f(v)); });
    });
}

// Drops a value equal to the one delivered just before it.
template <class T>
Publisher<T> removeDuplicates(Publisher<T> source) {
    return Publisher<T>([source = std::move(source)](typename Publisher<T>::Handler h) {
        // The last value is kept per subscription, so two sinks filter independently.
        auto last = std::make_shared<std::optional<T>>();
        return source.sink([last, h = std::move(h)](const T& v) {
            // For example, 1, 1, 2, 1 comes out as 1, 2, 1.
            if (*last && **last == v) return;
            *last = v;
            h(v);
        });
    });
}

// At most one value per interval: the first value of a quiet period goes out at once, later
// ones within the interval are held and the newest is delivered when the interval ends.
template <class T>
Publisher<T> throttleLatest(Publisher<T> source, Executor& exec, Duration interval) {
    return Publisher<T>([source = std::move(source), &exec, interval](typename Publisher<T>::Handler h) {
        struct State {
            std::optional<T> pending;
            bool windowOpen = false;
            std::optional<TimerId> timer;
            bool alive = true;
        };
        auto st = std::make_shared<State>();
        auto handler = std::make_shared<typename Publisher<T>::Handler>(std::move(h));
        // The timer callback reaches openWindow through a weak pointer, which avoids a shared_ptr
        // cycle; the returned Cancellable keeps it alive.
        auto openWindow = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weakOpen = openWindow;
        *openWindow = [st, handler, &exec, interval, weakOpen] {
            st->windowOpen = true;
            // For example, with a 100 ms interval and values at 0, 30 and 60 ms: 0 goes out at
            // once, 60 goes out at 100 ms, and a new window runs until 200 ms.
            st->timer = exec.postAfter(interval, [st, handler, weakOpen] {
                st->timer.reset();
                st->windowOpen = false;
                // With nothing held, the window simply closes and no timer is armed again.
                if (!st->alive || !st->pending) return;
                T v = std::move(*st->pending);
                st->pending.reset();
                // The window reopens before the handler runs, so a value sent from inside the
                // handler is held, not delivered at once.
                if (auto open = weakOpen.lock()) (*open)();
                (*handler)(v);
            });
        };
        Cancellable inner = source.sink([st, handler, openWindow](const T& v) {
            if (st->windowOpen) {
                st->pending = v;
                return;
            }
            (*openWindow)();
            (*handler)(v);
        });
        auto innerPtr = std::make_shared<Cancellable>(std::move(inner));
        return Cancellable([st, innerPtr, openWindow, &exec] {
            // alive is cleared first, so a timer that still fires delivers nothing.
            st->alive = false;
            if (st->timer) exec.cancel(*st->timer);
            innerPtr->cancel();
        });
    });
}

// The same throttle with a clock: the timer is armed only while a value is held, so a stream
// that delivers once per quiet period costs no wake-up at the end of each interval.
template <class T>
Publisher<T> throttleLatest(Publisher<T> source, Executor& exec, const Clock& clock, Duration interval) {
    return Publisher<T>([source = std::move(source), &exec, &clock, interval](typename Publisher<T>::Handler h) {
        struct State {
            std::optional<T> pending;
            std::optional<TimePoint> windowEnd;
            std::optional<TimerId> timer;
            bool alive = true;
        };
        auto st = std::make_shared<State>();
        auto handler = std::make_shared<typename Publisher<T>::Handler>(std::move(h));
        Cancellable inner = source.sink([st, handler, &exec, &clock, interval](const T& v) {
            // While a timer is armed a value is already held, and the newer value replaces it.
            if (st->timer) {
                st->pending = v;
                return;
            }
            const TimePoint now = clock.continuousNow();
            // Outside the window a value goes out at once and starts a new window, with no timer
            // armed.
            if (!st->windowEnd || now >= *st->windowEnd) {
                st->windowEnd = now + interval;
                (*handler)(v);
                return;
            }
            st->pending = v;
            // For example, with a 100 ms interval: a value at 0 goes out and the window ends at
            // 100. A value at 40 is held with a 60 ms timer and goes out at 100.
            st->timer = exec.postAfter(*st->windowEnd - now, [st, handler, &clock, interval] {
                st->timer.reset();
                if (!st->alive || !st->pending) return;
                T held = std::move(*st->pending);
                st->pending.reset();
                // The next window starts when the timer actually fires, not at the planned end, so
                // a late timer cannot let two values through too close together.
                st->windowEnd = clock.continuousNow() + interval;
                (*handler)(held);
            });
        });
        auto innerPtr = std::make_shared<Cancellable>(std::move(inner));
        return Cancellable([st, innerPtr, &exec] {
            st->alive = false;
            if (st->timer) exec.cancel(*st->timer);
            innerPtr->cancel();
        });
    });
}

}  // namespace vtl

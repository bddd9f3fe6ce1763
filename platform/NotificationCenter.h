#pragma once
#include <functional>
#include <optional>
#include <string>

namespace vtl {

// User notifications (banners with sound).
class NotificationCenter {
  public:
    virtual ~NotificationCenter() = default;

    // The answer to a request for permission: given or refused, or nobody to ask (`unavailable`
    // says why: no bus, no notification server).
    struct Authorization {
        bool granted = false;
        std::optional<std::string> unavailable{};
        bool operator==(const Authorization&) const = default;
    };

    // Asks to show alerts with sound. `completion` gets the answer on the main thread, possibly
    // before this returns.
    virtual void requestAuthorization(std::function<void(const Authorization&)> completion) = 0;
    // The outcome of one post: nothing when it was shown, else the reason it was not.
    using PostCompletion = std::function<void(const std::optional<std::string>& error)>;

    // Shows one notification now; a later one with the same identifier replaces it.
    // `completion` (may be empty) gets the outcome on the main thread, possibly before this
    // returns.
    virtual void post(const std::string& identifier, const std::string& title, const std::string& body,
                      PostCompletion completion) = 0;
};

}  // namespace vtl

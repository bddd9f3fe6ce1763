#pragma once
#include <vector>

#include "platform/NotificationCenter.h"

namespace vtl {

// Grants by default and keeps what was posted, for tests and the simulation.
class SimulatedNotificationCenter final : public NotificationCenter {
  public:
    struct Posted {
        std::string identifier;
        std::string title;
        std::string body;
        bool operator==(const Posted&) const = default;
    };

    void requestAuthorization(std::function<void(const Authorization&)> completion) override {
        ++authorizationRequests_;
        if (completion) completion(unavailable_ ? Authorization{false, unavailable_} : Authorization{grant_});
    }
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              PostCompletion completion) override {
        posted_.push_back({identifier, title, body});
        if (completion) completion(postError_);
    }

    void setGrant(bool grant) { grant_ = grant; }
    // Requests find no service, for this reason, from now on (nothing: the user answers).
    void setUnavailable(std::optional<std::string> reason) { unavailable_ = std::move(reason); }
    // Posts fail with this reason from now on (nothing: they succeed).
    void setPostError(std::optional<std::string> error) { postError_ = std::move(error); }
    int authorizationRequests() const { return authorizationRequests_; }
    const std::vector<Posted>& posted() const { return posted_; }

  private:
    bool grant_ = true;
    std::optional<std::string> unavailable_;
    std::optional<std::string> postError_;
    int authorizationRequests_ = 0;
    std::vector<Posted> posted_;
};

}  // namespace vtl

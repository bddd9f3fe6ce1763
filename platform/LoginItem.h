#pragma once

namespace vtl {

// The program itself as an item the desktop starts at login.
class LoginItem {
  public:
    enum class Status { notRegistered, enabled };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Both throw std::runtime_error with a description the user can read.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace vtl

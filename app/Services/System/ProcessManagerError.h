#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace vtl {

// Why a priority change was refused; its description is shown to the user as it stands.
class ProcessManagerError : public std::exception {
  public:
    enum class Kind { invalidNice, systemCallFailed, notModifiable, partiallyApplied };

    static ProcessManagerError invalidNice(std::int32_t nice);
    static ProcessManagerError systemCallFailed(int error);
    static ProcessManagerError notModifiable();
    // `changed` of the process's `threads` threads took the value before the kernel refused
    // the next one with `error`; the rest keep their priority.
    static ProcessManagerError partiallyApplied(int error, std::size_t changed, std::size_t threads);

    Kind kind() const { return kind_; }
    // The refused nice value, or the errno of the failed call; 0 for notModifiable.
    std::int32_t value() const { return value_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ProcessManagerError& o) const { return kind_ == o.kind_ && value_ == o.value_; }

  private:
    ProcessManagerError(Kind kind, std::int32_t value, std::string description)
        : kind_(kind), value_(value), description_(std::move(description)) {}

    Kind kind_;
    std::int32_t value_;
    std::string description_;
};

}  // namespace vtl

/*
 * Builds the four kinds of ProcessManagerError, each pairing its kind and value with a description
 * that is shown to the user as written; errno texts come from the GNU strerror_r.
 */
#include "Services/System/ProcessManagerError.h"

#include <fmt/format.h>

#include <cstring>

namespace vtl {

// The value kept is the refused nice, so two errors for the same number compare equal whatever
// their text.
ProcessManagerError ProcessManagerError::invalidNice(std::int32_t nice) {
    return {Kind::invalidNice, nice,
            fmt::format("Niceness must be between 0 and 19 (got {}). The system only lets non-root users *lower* a "
                        "process's priority.",
                        nice)};
}

namespace {

std::string errorText(int error) {
    // The text is copied into the returned std::string before `buffer` goes out of scope,
    // whichever storage strerror_r used.
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not live in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

ProcessManagerError ProcessManagerError::systemCallFailed(int error) {
    return {Kind::systemCallFailed, error, fmt::format("setpriority failed (errno {}: {}).", error, errorText(error))};
}

// Example: 3 of 8 threads changed, then the call failed with EPERM; value() is that errno and the
// text says 3 of 8.
ProcessManagerError ProcessManagerError::partiallyApplied(int error, std::size_t changed, std::size_t threads) {
    return {Kind::partiallyApplied, error,
            fmt::format("The priority changed for {} of {} threads only: setpriority failed (errno {}: {}) for the "
                        "next one, and the others keep their priority.",
                        changed, threads, error, errorText(error))};
}

// The value is 0 here because there is neither a refused number nor an errno to keep.
ProcessManagerError ProcessManagerError::notModifiable() {
    return {Kind::notModifiable, 0,
            "This process is owned by another user, is a system service, or has a protected PID. It can't be "
            "modified."};
}

}  // namespace vtl

#pragma once
#include <optional>

namespace vtl {

// How full the user's disks are: the file systems that hold the system ("/") and the home
// folder. May block on a slow or unreachable file system: call it off the main thread.
class DiskSpace {
  public:
    virtual ~DiskSpace() = default;
    // The used share (0...1) of the fuller of the two file systems; nothing when neither can
    // be asked.
    virtual std::optional<double> fullestUsedFraction() = 0;
};

}  // namespace vtl

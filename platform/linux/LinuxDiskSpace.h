#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DiskSpace.h"

namespace vtl {

// statvfs of "/" and of the home folder ($HOME, else the user's entry in the password
// database). Used space counts as a user sees it: the blocks reserved for root are not
// available to the user, so a disk is full when they are all that is left.
class LinuxDiskSpace final : public DiskSpace {
  public:
    LinuxDiskSpace();
    explicit LinuxDiskSpace(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
    std::optional<double> fullestUsedFraction() override;

    static std::filesystem::path homeFolder();

  private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace vtl

#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vtl {

// A readable name of a DRM card from its PCI ids ("AMD GPU [1002:73bf]"), else the kernel
// driver's name from the device's uevent ("DRIVER=panfrost"); nothing when neither is there.
std::optional<std::string> drmCardName(const std::filesystem::path& cardDir);

}  // namespace vtl

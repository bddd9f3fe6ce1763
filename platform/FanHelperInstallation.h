#pragma once
// The installed fan helper on a Linux system: its socket, the group whose members may use it and
// its systemd unit (its programs are in InstallPaths.h). Tests pass their own.
#include <string_view>

namespace vtl::fanhelper_installation {

// Bound by the helper itself, root:vantorel 0660, in a folder nobody else can write.
inline constexpr std::string_view socketPath = "/run/vantorel/com.vantorel.fanhelper.sock";
// Members of this system group (and root) may talk to the helper.
inline constexpr std::string_view clientGroup = "vantorel";
inline constexpr std::string_view unitName = "com.vantorel.fanhelper.service";

}  // namespace vtl::fanhelper_installation

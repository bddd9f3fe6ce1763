#include "platform/linux/HwmonChipIdentity.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace fs = std::filesystem;

std::optional<HwmonChipIdentity> HwmonChipIdentity::of(const fs::path& chip) {
    std::error_code ec;
    const fs::path real = fs::canonical(chip, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    HwmonChipIdentity id;
    id.folder = real;
    id.hwmon = real.filename().string();
    id.node = std::uint64_t(st.st_ino);
    // Older drivers keep their name with their other attributes in the device's folder.
    id.name = sysfs::readLine(real / "name").value_or(sysfs::readLine(real / "device" / "name").value_or(""));
    if (fs::path device = fs::canonical(real / "device", ec); !ec) {
        id.device = device;
    } else {
        // A chip laid out under its device's folder without a link to it: ".../<device>/hwmon/hwmonN".
        // Under the class folder (a copy of a tree) or the virtual devices, it has none.
        const fs::path above = real.parent_path().parent_path();
        if (real.parent_path().filename() == "hwmon" && above.filename() != "class" && above.filename() != "virtual")
            id.device = above;
    }
    return id;
}

fs::path HwmonChipIdentity::folderOf(const fs::path& attribute) {
    const fs::path folder = attribute.parent_path();
    return folder.filename() == "device" ? folder.parent_path() : folder;
}

std::vector<HwmonChipIdentity> HwmonChipIdentity::all(const fs::path& classFolder) {
    std::vector<HwmonChipIdentity> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(classFolder, ec))
        if (auto id = of(e.path())) out.push_back(std::move(*id));
    return out;
}

}  // namespace vtl

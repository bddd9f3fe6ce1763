#include "platform/linux/DMI.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/linux/SysFs.h"

namespace vtl::dmi {

bool isPlaceholder(std::string_view s) {
    static constexpr std::array<std::string_view, 13> junk{"to be filled by o.e.m.",
                                                           "default string",
                                                           "system product name",
                                                           "system manufacturer",
                                                           "not applicable",
                                                           "not specified",
                                                           "none",
                                                           "n/a",
                                                           "type1productconfigid",
                                                           "unknown",
                                                           "o.e.m.",
                                                           "oem",
                                                           "to be filled by oem"};
    std::string lower;
    for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.empty() || std::find(junk.begin(), junk.end(), std::string_view(lower)) != junk.end();
}

std::optional<std::string> modelIdentifier(const std::filesystem::path& root) {
    auto field = [&](std::string_view rel) -> std::optional<std::string> {
        auto v = sysfs::readLine(sysfs::under(root, rel));
        if (!v || isPlaceholder(*v)) return std::nullopt;
        return v;
    };
    // "<vendor> <name>", the name alone when the vendor names nobody.
    auto named = [&](std::string_view vendorField, std::string_view nameField) -> std::optional<std::string> {
        auto name = field(nameField);
        if (!name) return std::nullopt;
        auto vendor = field(vendorField);
        return vendor ? *vendor + " " + *name : *name;
    };
    if (auto product = named("/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/product_name")) return product;
    // Self-built machines leave the product fields unfilled; their board names itself.
    if (auto board = named("/sys/class/dmi/id/board_vendor", "/sys/class/dmi/id/board_name")) return board;
    if (auto family = named("/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/product_family")) return family;
    for (auto path : {"/proc/device-tree/model", "/sys/firmware/devicetree/base/model"})
        if (auto model = field(path)) return model;
    return std::nullopt;
}

}  // namespace vtl::dmi

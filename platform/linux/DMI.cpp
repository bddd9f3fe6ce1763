/*
 * Finds a model name for the machine by reading firmware text files beneath `root` and dropping
 * values that name nothing. modelIdentifier tries four sources in a fixed order and returns the
 * first one that yields a name. Every field passes through isPlaceholder, so a placeholder vendor
 * drops only the vendor, while a placeholder name drops the whole source.
 */
#include "platform/linux/DMI.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/linux/SysFs.h"

namespace vtl::dmi {

bool isPlaceholder(std::string_view s) {
    // The defaults of the common firmware kits, as boards ship them unfilled.
    static constexpr std::array<std::string_view, 19> junk{"to be filled by o.e.m.",
                                                           "to be filled by oem",
                                                           "default string",
                                                           "system product name",
                                                           "system manufacturer",
                                                           "type1productconfigid",
                                                           "type2 - board vendor name1",
                                                           "type2 - board product name1",
                                                           "board vendor name1",
                                                           "board product name1",
                                                           "not applicable",
                                                           "not specified",
                                                           "not available",
                                                           "none",
                                                           "n/a",
                                                           "unknown",
                                                           "o.e.m.",
                                                           "oem",
                                                           "0123456789"};
    // The match ignores case but is otherwise exact: "To Be Filled By O.E.M." lowers to a listed
    // entry. Each byte goes through unsigned char so that no negative value reaches tolower. Empty
    // text also counts as a placeholder.
    std::string lower;
    for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.empty() || std::find(junk.begin(), junk.end(), std::string_view(lower)) != junk.end();
}

std::optional<std::string> modelIdentifier(const std::filesystem::path& root) {
    // An unreadable file and a placeholder value both come back as nothing.
    auto field = [&](std::string_view rel) -> std::optional<std::string> {
        auto v = sysfs::readLine(sysfs::under(root, rel));
        if (!v || isPlaceholder(*v)) return std::nullopt;
        return v;
    };
    // "<vendor> <name>", the name alone when the vendor names nobody.
    auto named = [&](std::string_view vendorField, std::string_view nameField) -> std::optional<std::string> {
        // Only the name decides whether this source is used: vendor "O.E.M." with product "MX-200"
        // yields "MX-200".
        auto name = field(nameField);
        if (!name) return std::nullopt;
        auto vendor = field(vendorField);
        return vendor ? *vendor + " " + *name : *name;
    };
    if (auto product = named("/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/product_name")) return product;
    // Self-built machines leave the product fields unfilled; their board names itself.
    if (auto board = named("/sys/class/dmi/id/board_vendor", "/sys/class/dmi/id/board_name")) return board;
    // Reached only when neither the product fields nor the board fields give a name.
    if (auto family = named("/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/product_family")) return family;
    // The two device-tree paths are tried in order, and the first readable model that is not a
    // placeholder wins.
    for (auto path : {"/proc/device-tree/model", "/sys/firmware/devicetree/base/model"})
        if (auto model = field(path)) return model;
    return std::nullopt;
}

}  // namespace vtl::dmi

#pragma once
// The machine's model as the firmware names it. One identifier is used wherever a model is
// shown or compared (system page, audit lines, the verified fan-control model), so that a
// model verified once is recognised again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::dmi {

// Strings that board makers leave in unfilled DMI fields ("To Be Filled By O.E.M.",
// "System Product Name", "Default string", ...): they name no model.
bool isPlaceholder(std::string_view text);

// The DMI vendor and product name ("Contoso Inc. OptiBox 7090"; the product alone when the
// vendor is missing or a placeholder), else the board's vendor and name, else the vendor and
// product family, else the device tree's model; nothing when none of them names a model.
std::optional<std::string> modelIdentifier(const std::filesystem::path& root);

}  // namespace vtl::dmi

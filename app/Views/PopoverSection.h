#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Localization/L10n.h"

namespace vtl {

class Localization;

// The pages of the popover and the dashboard, in display order.
enum class PopoverSection { overview, cpu, gpu, memory, disk, fan, ane, network, battery, processes, system, settings };

namespace popover_section {

inline constexpr std::size_t kCount = 12;

// Every section in display order.
const std::array<PopoverSection, kCount>& allCases();
// The identifier: the case name ("battery" for the battery section).
std::string_view rawValue(PopoverSection section);
// The section whose raw value equals `raw` exactly; nothing for any other text.
std::optional<PopoverSection> fromRawValue(std::string_view raw);
// The catalogue key of the label (the battery section uses section_energy).
L10n::Key labelKey(PopoverSection section);
// The symbol's name.
std::string_view systemImage(PopoverSection section);
// The label in the effective language of `localization` (the shared instance by default).
std::string label(PopoverSection section);
std::string label(PopoverSection section, const Localization& localization);
// The position in allCases().
std::size_t index(PopoverSection section);

}  // namespace popover_section

// A set of sections, ordered by display order when iterated through allCases().
class PopoverSectionSet {
  public:
    PopoverSectionSet() = default;
    static PopoverSectionSet all();

    bool contains(PopoverSection s) const { return (bits_ >> popover_section::index(s)) & 1u; }
    void insert(PopoverSection s) { bits_ |= 1u << popover_section::index(s); }
    void remove(PopoverSection s) { bits_ &= ~(1u << popover_section::index(s)); }
    bool empty() const { return bits_ == 0; }
    bool operator==(const PopoverSectionSet&) const = default;

  private:
    unsigned bits_ = 0;
};

}  // namespace vtl

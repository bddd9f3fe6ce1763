/*
 * Maps each popover section to its identifier, label key and symbol name through one constant
 * table, and keeps a set of sections as a bitmask indexed by the same positions. The table rows
 * must stay in enum order. entry() reaches a row through the enum's integer value, and allCases()
 * copies the sections in row order, so index() is also a section's place in allCases().
 */
#include "Views/PopoverSection.h"

#include "Services/Localization/Localization.h"

namespace vtl::popover_section {
namespace {

struct Entry {
    PopoverSection section;
    std::string_view raw;
    L10n::Key key;
    std::string_view symbol;
};

// Row i must describe the section whose enum value is i; a row out of place would give a section
// another section's name, label and symbol.
constexpr std::array<Entry, kCount> kTable{{
    {PopoverSection::overview, "overview", L10n::Key::section_overview, "square.grid.2x2"},
    {PopoverSection::cpu, "cpu", L10n::Key::section_cpu, "cpu"},
    {PopoverSection::gpu, "gpu", L10n::Key::section_gpu, "cube.transparent"},
    {PopoverSection::memory, "memory", L10n::Key::section_memory, "memorychip"},
    {PopoverSection::disk, "disk", L10n::Key::section_disk, "internaldrive"},
    {PopoverSection::fan, "fan", L10n::Key::section_fan, "fan"},
    {PopoverSection::ane, "ane", L10n::Key::section_ane, "brain"},
    {PopoverSection::network, "network", L10n::Key::section_network, "network"},
    {PopoverSection::battery, "battery", L10n::Key::section_energy, "battery.75"},
    {PopoverSection::processes, "processes", L10n::Key::section_processes, "list.bullet.rectangle"},
    {PopoverSection::system, "system", L10n::Key::section_system, "info.circle"},
    {PopoverSection::settings, "settings", L10n::Key::section_settings, "gearshape"},
}};

const Entry& entry(PopoverSection s) { return kTable[index(s)]; }

}  // namespace

const std::array<PopoverSection, kCount>& allCases() {
    // Built once, on the first call, from the table's section column.
    static const std::array<PopoverSection, kCount> cases = [] {
        std::array<PopoverSection, kCount> out{};
        for (std::size_t i = 0; i < kCount; ++i) out[i] = kTable[i].section;
        return out;
    }();
    return cases;
}

std::size_t index(PopoverSection section) { return static_cast<std::size_t>(section); }

std::string_view rawValue(PopoverSection section) { return entry(section).raw; }

// A linear, case-sensitive comparison: "CPU" or " cpu" give nullopt.
std::optional<PopoverSection> fromRawValue(std::string_view raw) {
    for (const auto& e : kTable)
        if (e.raw == raw) return e.section;
    return std::nullopt;
}

L10n::Key labelKey(PopoverSection section) { return entry(section).key; }

std::string_view systemImage(PopoverSection section) { return entry(section).symbol; }

std::string label(PopoverSection section) { return label(section, Localization::shared()); }

std::string label(PopoverSection section, const Localization& localization) {
    return localization.string(labelKey(section));
}

}  // namespace vtl::popover_section

namespace vtl {

PopoverSectionSet PopoverSectionSet::all() {
    PopoverSectionSet s;
    // With twelve sections this sets the low twelve bits, making bits_ 4095.
    for (auto c : popover_section::allCases()) s.insert(c);
    return s;
}

}  // namespace vtl

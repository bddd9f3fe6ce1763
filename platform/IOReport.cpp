/*
 * Subtracts two cumulative residency samples channel by channel, keeping the newer sample's order
 * and names.
 */
#include "platform/IOReport.h"

namespace vtl {

std::optional<IOReport::Sample> IOReport::createSamplesDelta(const Sample& older, const Sample& newer) {
    Sample delta;
    for (const auto& n : newer) {
        const Channel* o = nullptr;
        for (const auto& c : older) {
            // The first older channel with the same three names is used; any later duplicates in
            // the older sample are ignored.
            if (c.group == n.group && c.subgroup == n.subgroup && c.name == n.name) {
                o = &c;
                break;
            }
        }
        if (!o || o->states.size() != n.states.size()) continue;
        Channel d{n.group, n.subgroup, n.name, {}};
        d.states.reserve(n.states.size());
        // States pair by index, not name: older {10, 5} and newer {14, 9} give {4, 4}.
        for (std::size_t i = 0; i < n.states.size(); ++i)
            d.states.push_back({n.states[i].name, n.states[i].residency - o->states[i].residency});
        delta.push_back(std::move(d));
    }
    if (delta.empty()) return std::nullopt;
    return delta;
}

}  // namespace vtl

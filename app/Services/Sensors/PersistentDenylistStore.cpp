/*
 * Keeps hot-spot denylists in user defaults as JSON arrays of key names. Each list is stored under
 * a key built from chip, model and OS build, so each combination has its own list.
 */
#include "Services/Sensors/PersistentDenylistStore.h"

#include "platform/UserDefaults.h"

namespace vtl::PersistentDenylistStore {
namespace {

// Turning dots into underscores leaves the dots between parts as the only separators; for example,
// "Apple M3" becomes "Apple_M3".
std::string sanitise(std::string_view part) {
    std::string s(part);
    for (char& c : s)
        if (c == ' ' || c == '.') c = '_';
    return s;
}

}  // namespace

std::string storageKey(std::string_view chip, std::string_view model, std::string_view osBuild) {
    return std::string(kKeyPrefix) + sanitise(chip) + "." + sanitise(model) + "." + sanitise(osBuild);
}

std::optional<std::vector<std::string>> load(const UserDefaults& defaults, const std::string& key) {
    auto value = defaults.value(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *value) {
        // One element that is not text rejects the whole list rather than returning part of it.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

void save(UserDefaults& defaults, const std::string& key, const std::set<std::string>& denylist) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& k : denylist) list.push_back(k);  // std::set iterates in ascending order
    // Overwrites any earlier value under the key.
    defaults.set(key, std::move(list));
}

}  // namespace vtl::PersistentDenylistStore

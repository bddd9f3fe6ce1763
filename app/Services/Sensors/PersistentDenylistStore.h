#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {
class UserDefaults;
}

namespace vtl::PersistentDenylistStore {

inline constexpr std::string_view kKeyPrefix = "Vantorel.HotSpotDenylist.v1.";

// "Vantorel.HotSpotDenylist.v1.<chip>.<model>.<build>", spaces and dots of each part made "_".
std::string storageKey(std::string_view chip, std::string_view model, std::string_view osBuild);

// The stored list; nothing when absent or not a list of texts.
std::optional<std::vector<std::string>> load(const UserDefaults& defaults, const std::string& key);
// Replaces the stored list with the set, sorted ascending.
void save(UserDefaults& defaults, const std::string& key, const std::set<std::string>& denylist);

}  // namespace vtl::PersistentDenylistStore

/*
 * Converts registry values between integer, floating and boolean forms and answers queries from
 * registered providers. Each class may have several providers; matching() calls them in the order
 * they were added and joins their entries. Each path has one provider, the one added last.
 */
#include "platform/IORegistry.h"

#include <cmath>

namespace vtl {

std::optional<std::int64_t> RegistryValue::integer() const {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    // A finite double is truncated toward zero: 2.9 gives 2, and -2.9 gives -2. NaN and infinities
    // give nothing.
    if (auto d = std::get_if<double>(&v); d && std::isfinite(*d)) return std::int64_t(*d);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<double> RegistryValue::number() const {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return double(*i);
    return std::nullopt;
}

std::optional<bool> RegistryValue::boolean() const {
    if (auto b = std::get_if<bool>(&v)) return *b;
    // Any nonzero integer is true; a double is never read as a boolean.
    if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
    return std::nullopt;
}

const RegistryValue* lookup(const RegistryDict& dict, std::string_view key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

void ProviderIORegistry::addClass(std::string className, ClassProvider provider) {
    // Providers of a class are appended, so two registered for one class both contribute.
    classes_[std::move(className)].push_back(std::move(provider));
}

void ProviderIORegistry::addPath(std::string path, PathProvider provider) {
    // Assignment: a later provider for the same path replaces the earlier one.
    paths_[std::move(path)] = std::move(provider);
}

std::vector<RegistryEntry> ProviderIORegistry::matching(std::string_view className) const {
    std::vector<RegistryEntry> out;
    auto it = classes_.find(className);
    if (it == classes_.end()) return out;
    for (auto& p : it->second) {
        // Each provider is called anew on every query, so the entries reflect the source now.
        auto found = p();
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return out;
}

std::optional<RegistryEntry> ProviderIORegistry::entry(std::string_view path) const {
    auto it = paths_.find(path);
    if (it == paths_.end()) return std::nullopt;
    return it->second();
}

}  // namespace vtl

#pragma once
// The device registry the monitors query by class or path: entries with a class, a name, a
// path, a property tree and children. On Linux each class is answered by a provider that
// reads the kernel's own source (DRM, power_supply, diskstats, cpufreq, DMI).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vtl {

struct RegistryValue;
using RegistryArray = std::vector<RegistryValue>;
using RegistryDict = std::map<std::string, RegistryValue, std::less<>>;

struct RegistryValue {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::uint8_t>, RegistryArray,
                 RegistryDict>
        v;

    RegistryValue() = default;
    RegistryValue(bool b) : v(b) {}
    RegistryValue(int i) : v(std::int64_t(i)) {}
    RegistryValue(std::int64_t i) : v(i) {}
    RegistryValue(std::uint64_t i) : v(std::int64_t(i)) {}
    RegistryValue(double d) : v(d) {}
    RegistryValue(const char* s) : v(std::string(s)) {}
    RegistryValue(std::string s) : v(std::move(s)) {}
    RegistryValue(std::vector<std::uint8_t> b) : v(std::move(b)) {}
    RegistryValue(RegistryArray a) : v(std::move(a)) {}
    RegistryValue(RegistryDict d) : v(std::move(d)) {}

    // Numbers convert between integer and floating forms; anything else yields nothing.
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    const std::string* text() const { return std::get_if<std::string>(&v); }
    const std::vector<std::uint8_t>* data() const { return std::get_if<std::vector<std::uint8_t>>(&v); }
    const RegistryArray* array() const { return std::get_if<RegistryArray>(&v); }
    const RegistryDict* dict() const { return std::get_if<RegistryDict>(&v); }
};

// Looks up `key` in a dictionary; nothing when absent.
const RegistryValue* lookup(const RegistryDict& dict, std::string_view key);

struct RegistryEntry {
    std::string className;
    std::string name;
    std::string path;
    RegistryDict properties;
    std::vector<RegistryEntry> children;
    // The entry above this one in the service plane, when the source knows it (walks that
    // look for a property on the entry or its ancestors follow this link).
    std::shared_ptr<const RegistryEntry> parent;

    static RegistryEntry make(std::string className, std::string name, std::string path) {
        RegistryEntry e;
        e.className = std::move(className);
        e.name = std::move(name);
        e.path = std::move(path);
        return e;
    }

    const RegistryValue* property(std::string_view key) const { return lookup(properties, key); }
};

class IORegistry {
  public:
    virtual ~IORegistry() = default;
    // Every entry of the class (a fresh read each call).
    virtual std::vector<RegistryEntry> matching(std::string_view className) const = 0;
    // The entry at a path such as "IODeviceTree:/cpus"; nothing when absent.
    virtual std::optional<RegistryEntry> entry(std::string_view path) const = 0;
};

// A registry assembled from providers, one per class or path. Both the Linux sources and the
// simulated Mac register theirs at start.
class ProviderIORegistry final : public IORegistry {
  public:
    using ClassProvider = std::function<std::vector<RegistryEntry>()>;
    using PathProvider = std::function<std::optional<RegistryEntry>()>;

    void addClass(std::string className, ClassProvider provider);
    void addPath(std::string path, PathProvider provider);

    std::vector<RegistryEntry> matching(std::string_view className) const override;
    std::optional<RegistryEntry> entry(std::string_view path) const override;

  private:
    std::map<std::string, std::vector<ClassProvider>, std::less<>> classes_;
    std::map<std::string, PathProvider, std::less<>> paths_;
};

}  // namespace vtl

#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vtl {

// One kernel value as a Mac sysctl gives it: an integer of a fixed width, a text, or a
// raw structure (vm.swapusage: total, avail, used as u64, pagesize as u32, encrypted as u32).
struct SysctlValue {
    std::variant<std::int64_t, std::string, std::vector<std::uint8_t>> value;
    std::size_t width = 8;  // bytes of an integer value

    static SysctlValue int32(std::int32_t v) { return {std::int64_t(v), 4}; }
    static SysctlValue int64(std::int64_t v) { return {v, 8}; }
    static SysctlValue text(std::string s) { return {std::move(s), 0}; }
    static SysctlValue bytes(std::vector<std::uint8_t> b) { return {std::move(b), 0}; }
};

// Answers sysctl reads by their Mac name.
class SysctlProvider {
  public:
    virtual ~SysctlProvider() = default;
    virtual std::optional<SysctlValue> lookup(std::string_view name) const = 0;
};

// A fixed table: the simulated Mac, and tests.
class TableSysctlProvider final : public SysctlProvider {
  public:
    TableSysctlProvider() = default;
    explicit TableSysctlProvider(std::map<std::string, SysctlValue, std::less<>> table) : table_(std::move(table)) {}
    std::optional<SysctlValue> lookup(std::string_view name) const override {
        auto it = table_.find(name);
        if (it == table_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string name, SysctlValue v) { table_[std::move(name)] = std::move(v); }
    void erase(std::string_view name) {
        auto it = table_.find(name);
        if (it != table_.end()) table_.erase(it);
    }

  private:
    std::map<std::string, SysctlValue, std::less<>> table_;
};

std::vector<std::uint8_t> encodeSwapUsage(std::uint64_t total, std::uint64_t avail, std::uint64_t used,
                                          std::uint32_t pageSize, bool encrypted);

}  // namespace vtl

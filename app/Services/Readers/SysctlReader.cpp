#include "Services/Readers/SysctlReader.h"

#include <cstring>

namespace vtl::SysctlReader {

namespace {

// The kernel fills a zeroed output of `width` bytes; a wider value does not fit and fails,
// a narrower one fills only the low-order bytes.
std::optional<std::uint64_t> readBits(const SysctlProvider& sysctl, std::string_view name, std::size_t width) {
    auto v = sysctl.lookup(name);
    if (!v) return std::nullopt;
    auto* i = std::get_if<std::int64_t>(&v->value);
    if (!i || v->width > width || v->width == 0) return std::nullopt;
    std::uint64_t bits = std::uint64_t(*i);
    if (v->width < 8) bits &= (std::uint64_t(1) << (8 * v->width)) - 1;
    return bits;
}

}  // namespace

std::optional<std::int32_t> int32(const SysctlProvider& sysctl, std::string_view name) {
    auto bits = readBits(sysctl, name, 4);
    if (!bits) return std::nullopt;
    return std::int32_t(std::uint32_t(*bits));
}

std::optional<std::int64_t> int64(const SysctlProvider& sysctl, std::string_view name) {
    auto bits = readBits(sysctl, name, 8);
    if (!bits) return std::nullopt;
    return std::int64_t(*bits);
}

std::optional<std::uint64_t> uint64(const SysctlProvider& sysctl, std::string_view name) {
    return readBits(sysctl, name, 8);
}

std::optional<std::string> string(const SysctlProvider& sysctl, std::string_view name) {
    auto v = sysctl.lookup(name);
    if (!v) return std::nullopt;
    auto* s = std::get_if<std::string>(&v->value);
    // The kernel's size includes the NUL: an empty text reports 1 byte, nothing reports 0.
    if (!s) return std::nullopt;
    std::string text = s->substr(0, s->find('\0'));
    return text;
}

std::optional<SwapUsage> swapUsage(const SysctlProvider& sysctl) {
    auto v = sysctl.lookup("vm.swapusage");
    if (!v) return std::nullopt;
    auto* b = std::get_if<std::vector<std::uint8_t>>(&v->value);
    if (!b || b->size() < 32) return std::nullopt;
    SwapUsage u;
    std::uint32_t enc = 0;
    std::memcpy(&u.total, b->data(), 8);
    std::memcpy(&u.available, b->data() + 8, 8);
    std::memcpy(&u.used, b->data() + 16, 8);
    std::memcpy(&u.pageSize, b->data() + 24, 4);
    std::memcpy(&enc, b->data() + 28, 4);
    u.encrypted = enc != 0;
    return u;
}

}  // namespace vtl::SysctlReader

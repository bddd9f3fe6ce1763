#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace vtl::xpc {

// Builds a message body: big-endian integers, booleans as one byte 0 or 1, texts as a
// 4-byte length and their bytes.
class XPCMessageWriter {
  public:
    XPCMessageWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    XPCMessageWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    XPCMessageWriter& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes_.push_back(std::uint8_t(v >> s));
        return *this;
    }
    XPCMessageWriter& i64(std::int64_t v) {
        auto u = std::uint64_t(v);
        for (int s = 56; s >= 0; s -= 8) bytes_.push_back(std::uint8_t(u >> s));
        return *this;
    }
    XPCMessageWriter& text(std::string_view s) {
        u32(std::uint32_t(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
    std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vtl::xpc

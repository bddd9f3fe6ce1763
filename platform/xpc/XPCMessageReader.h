#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vtl::xpc {

// Reads what XPCMessageWriter wrote. Every read checks the remaining length, so a short or
// lying body yields nothing instead of reading past its end.
class XPCMessageReader {
  public:
    explicit XPCMessageReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    // Only 0 and 1 are booleans.
    std::optional<bool> boolean() {
        auto b = u8();
        if (!b || *b > 1) return std::nullopt;
        return *b == 1;
    }
    std::optional<std::uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_++];
        return v;
    }
    std::optional<std::int64_t> i64() {
        if (remaining() < 8) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[pos_++];
        return std::int64_t(v);
    }
    std::optional<std::string> text(std::size_t maxLength) {
        auto n = u32();
        if (!n || *n > maxLength || *n > remaining()) return std::nullopt;
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), *n);
        pos_ += *n;
        return s;
    }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return remaining() == 0; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace vtl::xpc

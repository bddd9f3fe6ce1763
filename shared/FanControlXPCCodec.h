#pragma once
// Message bodies of the four FanControlXPC operations on the local socket. Decoding is
// strict: a wrong tag, an out-of-range field, an over-long text or trailing bytes yield nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vtl {

enum class FanControlOperation : std::uint8_t { writeFanKey = 1, restoreAuto = 2, status = 3, ping = 4 };

struct FanControlRequest {
    FanControlOperation operation = FanControlOperation::ping;
    std::string key;  // writeFanKey only
    std::int64_t value = 0;
    bool isFloat = false;
    bool operator==(const FanControlRequest&) const = default;
};

struct FanControlResult {
    bool ok = false;
    std::optional<std::string> message;
    bool operator==(const FanControlResult&) const = default;
};

struct FanControlXPCCodec {
    FanControlXPCCodec() = delete;

    // Longer keys are still carried (and refused by the server with its own message).
    static constexpr std::size_t maxKeyLength = 64;
    static constexpr std::size_t maxMessageLength = 1024;
    static constexpr std::size_t maxStatusEntries = 64;
    static constexpr std::size_t maxStatusTextLength = 256;

    static std::vector<std::uint8_t> encodeRequest(const FanControlRequest& request);
    static std::optional<FanControlRequest> decodeRequest(std::span<const std::uint8_t> body);

    // Replies of writeFanKey and restoreAuto.
    static std::vector<std::uint8_t> encodeResult(FanControlOperation op, const FanControlResult& result);
    static std::optional<FanControlResult> decodeResult(FanControlOperation op, std::span<const std::uint8_t> body);
    static std::vector<std::uint8_t> encodeStatus(const std::map<std::string, std::string>& status);
    static std::optional<std::map<std::string, std::string>> decodeStatus(std::span<const std::uint8_t> body);
    static std::vector<std::uint8_t> encodePing(const std::string& text);
    static std::optional<std::string> decodePing(std::span<const std::uint8_t> body);
};

}  // namespace vtl

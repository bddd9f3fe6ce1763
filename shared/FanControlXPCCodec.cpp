/*
 * Encodes and decodes the fan-control bodies with XPCMessageWriter and XPCMessageReader. A request
 * begins with its operation tag, and a reply begins with that tag with the high bit set, so a
 * reply cannot pass as a request and a reply to another operation is refused. Only writeFanKey
 * carries fields. The reply encoders cut texts and the entry count to the limits that the decoders
 * check.
 */
#include "shared/FanControlXPCCodec.h"

#include <algorithm>

#include "platform/xpc/XPCMessageReader.h"
#include "platform/xpc/XPCMessageWriter.h"

namespace vtl {

using xpc::XPCMessageReader;
using xpc::XPCMessageWriter;

namespace {
constexpr std::uint8_t kReplyTag = 0x80;

std::uint8_t tag(FanControlOperation op) { return std::uint8_t(op); }
}  // namespace

std::vector<std::uint8_t> FanControlXPCCodec::encodeRequest(const FanControlRequest& r) {
    XPCMessageWriter w;
    w.u8(tag(r.operation));
    // restoreAuto, status and ping are one tag byte. writeFanKey adds key, value and isFloat, in
    // the order decodeRequest reads them.
    if (r.operation == FanControlOperation::writeFanKey) w.text(r.key).i64(r.value).boolean(r.isFloat);
    return std::move(w).bytes();
}

std::optional<FanControlRequest> FanControlXPCCodec::decodeRequest(std::span<const std::uint8_t> body) {
    XPCMessageReader r(body);
    auto t = r.u8();
    // Only tags 1 to 4 name an operation. Zero, values above 4 and the reply tags are refused
    // before the cast, so the enum never holds an unnamed value.
    if (!t || *t < 1 || *t > 4) return std::nullopt;
    FanControlRequest req;
    req.operation = FanControlOperation(*t);
    if (req.operation == FanControlOperation::writeFanKey) {
        auto key = r.text(maxKeyLength);
        auto value = r.i64();
        auto isFloat = r.boolean();
        if (!key || !value || !isFloat) return std::nullopt;
        req.key = std::move(*key);
        req.value = *value;
        req.isFloat = *isFloat;
    }
    // Bytes after the last field make the body invalid, so an extra field is refused rather than
    // ignored.
    if (!r.atEnd()) return std::nullopt;
    return req;
}

std::vector<std::uint8_t> FanControlXPCCodec::encodeResult(FanControlOperation op, const FanControlResult& result) {
    XPCMessageWriter w;
    // The tag is kReplyTag | op, for example 0x80 | 1 = 0x81 for writeFanKey. Then come ok and
    // whether a message follows.
    w.u8(kReplyTag | tag(op)).boolean(result.ok).boolean(result.message.has_value());
    // Cut to maxMessageLength bytes so that decodeResult, which checks the same limit, accepts it.
    if (result.message) w.text(result.message->substr(0, maxMessageLength));
    return std::move(w).bytes();
}

std::optional<FanControlResult> FanControlXPCCodec::decodeResult(FanControlOperation op,
                                                                 std::span<const std::uint8_t> body) {
    XPCMessageReader r(body);
    auto t = r.u8();
    auto ok = r.boolean();
    auto hasMessage = r.boolean();
    // The tag must match the operation that was asked, so a restoreAuto reply cannot answer a
    // writeFanKey call.
    if (!t || *t != (kReplyTag | tag(op)) || !ok || !hasMessage) return std::nullopt;
    FanControlResult result{*ok, std::nullopt};
    if (*hasMessage) {
        result.message = r.text(maxMessageLength);
        if (!result.message) return std::nullopt;
    }
    if (!r.atEnd()) return std::nullopt;
    return result;
}

std::vector<std::uint8_t> FanControlXPCCodec::encodeStatus(const std::map<std::string, std::string>& status) {
    XPCMessageWriter w;
    w.u8(kReplyTag | tag(FanControlOperation::status));
    // At most maxStatusEntries entries go out, the first in the map's key order. With 70 keys, the
    // first 64 are sent and 6 are dropped.
    std::size_t n = std::min(status.size(), maxStatusEntries);
    w.u32(std::uint32_t(n));
    for (auto it = status.begin(); n > 0; ++it, --n)
        w.text(it->first.substr(0, maxStatusTextLength)).text(it->second.substr(0, maxStatusTextLength));
    return std::move(w).bytes();
}

std::optional<std::map<std::string, std::string>> FanControlXPCCodec::decodeStatus(std::span<const std::uint8_t> body) {
    XPCMessageReader r(body);
    auto t = r.u8();
    auto n = r.u32();
    // The count is checked before any entry is read.
    if (!t || *t != (kReplyTag | tag(FanControlOperation::status)) || !n || *n > maxStatusEntries) return std::nullopt;
    std::map<std::string, std::string> status;
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto k = r.text(maxStatusTextLength);
        auto v = r.text(maxStatusTextLength);
        // A repeated key makes emplace fail, and the whole body is refused.
        if (!k || !v || !status.emplace(std::move(*k), std::move(*v)).second) return std::nullopt;
    }
    if (!r.atEnd()) return std::nullopt;
    return status;
}

std::vector<std::uint8_t> FanControlXPCCodec::encodePing(const std::string& text) {
    XPCMessageWriter w;
    // The text is all that follows the tag. decodePing requires nothing after it.
    w.u8(kReplyTag | tag(FanControlOperation::ping)).text(text.substr(0, maxMessageLength));
    return std::move(w).bytes();
}

std::optional<std::string> FanControlXPCCodec::decodePing(std::span<const std::uint8_t> body) {
    XPCMessageReader r(body);
    auto t = r.u8();
    if (!t || *t != (kReplyTag | tag(FanControlOperation::ping))) return std::nullopt;
    auto text = r.text(maxMessageLength);
    if (!text || !r.atEnd()) return std::nullopt;
    return text;
}

}  // namespace vtl

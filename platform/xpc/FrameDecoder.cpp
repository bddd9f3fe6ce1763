/*
 * Buffers incoming bytes in one vector with a read offset and peels complete length-prefixed
 * frames off its front in next. Each exposed header is checked against the payload limit as soon
 * as its four bytes are buffered, so an oversized announcement fails the stream before its body
 * arrives.
 */
#include "platform/xpc/FrameDecoder.h"

namespace vtl::xpc {

bool FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    // Drop consumed bytes before growing, so a long-lived connection keeps a small buffer.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= 4096)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    checkHeader();
    return !failed_;
}

void FrameDecoder::checkHeader() {
    if (buffered() < kFrameHeaderSize) return;
    const std::uint8_t* p = buffer_.data() + start_;
    // Big-endian length: header bytes 00 00 01 00 give 256.
    std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (length > maxPayload_) {
        // A failed decoder gives up its buffer and memory; feed and next return nothing from then
        // on.
        failed_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        start_ = 0;
    }
}

std::optional<std::vector<std::uint8_t>> FrameDecoder::next() {
    if (failed_) return std::nullopt;
    checkHeader();
    if (failed_ || buffered() < kFrameHeaderSize) return std::nullopt;
    const std::uint8_t* p = buffer_.data() + start_;
    std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (buffered() < kFrameHeaderSize + length) return std::nullopt;
    std::vector<std::uint8_t> payload(p + kFrameHeaderSize, p + kFrameHeaderSize + length);
    start_ += kFrameHeaderSize + length;
    checkHeader();
    return payload;
}

}  // namespace vtl::xpc

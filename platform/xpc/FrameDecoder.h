#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/xpc/XPCFrame.h"

namespace vtl::xpc {

// Reassembles frames from a byte stream that arrives in pieces of any size. A header that
// announces more than the limit fails the stream for good: the connection must be closed.
class FrameDecoder {
  public:
    explicit FrameDecoder(std::size_t maxPayload = kMaxFramePayload) : maxPayload_(maxPayload) {}

    // Appends received bytes; false once the stream has failed.
    bool feed(const std::uint8_t* data, std::size_t size);
    // The payload of the next complete frame, if one is buffered (and the stream is sound).
    std::optional<std::vector<std::uint8_t>> next();

    bool failed() const { return failed_; }
    // Bytes of an unfinished frame are waiting.
    bool midFrame() const { return buffered() > 0; }
    std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    void checkHeader();

    std::size_t maxPayload_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

}  // namespace vtl::xpc

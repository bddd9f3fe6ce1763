#pragma once
// The wire form of the local XPC stand-in: every message is one frame, a 4-byte big-endian
// payload length followed by the payload. A frame's payload starts with the 8-byte big-endian
// request id that its reply repeats; the rest is the message body.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtl::xpc {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kRequestIdSize = 8;
// Far above any message of the fan interface; a peer announcing more is not talking to us.
inline constexpr std::size_t kMaxFramePayload = 16 * 1024;

// The header and payload of one frame. The payload must not exceed kMaxFramePayload.
std::vector<std::uint8_t> encodeFrame(std::uint64_t requestId, const std::vector<std::uint8_t>& body);

}  // namespace vtl::xpc

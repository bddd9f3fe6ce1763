/*
 * Writes the length header, then the 8-byte id, both big-endian, then the body. A 5-byte body
 * gives the header 00 00 00 0D, since 13 = 8 + 5.
 */
#include "platform/xpc/XPCFrame.h"

namespace vtl::xpc {

std::vector<std::uint8_t> encodeFrame(std::uint64_t requestId, const std::vector<std::uint8_t>& body) {
    std::size_t payload = kRequestIdSize + body.size();
    std::vector<std::uint8_t> out;
    out.reserve(kFrameHeaderSize + payload);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(payload >> shift));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(requestId >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace vtl::xpc

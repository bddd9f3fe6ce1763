// Feeds arbitrary bytes, split at arbitrary points, through the frame decoder and every message
// decoder of the fan-control socket. A decoded request must encode back to the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/xpc/FrameDecoder.h"
#include "platform/xpc/XPCFrame.h"
#include "shared/FanControlXPCCodec.h"

using namespace vtl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size, as reads from a socket split a stream anywhere.
    std::size_t chunk = std::size_t(data[0]) + 1;
    ++data;
    --size;
    xpc::FrameDecoder decoder;
    for (std::size_t at = 0; at < size && !decoder.failed(); at += chunk) {
        std::size_t n = std::min(chunk, size - at);
        decoder.feed(data + at, n);
        while (auto frame = decoder.next()) {
            if (frame->size() > xpc::kMaxFramePayload) std::abort();
            if (frame->size() < xpc::kRequestIdSize) continue;
            std::span<const std::uint8_t> body(frame->data() + xpc::kRequestIdSize,
                                               frame->size() - xpc::kRequestIdSize);
            if (auto request = FanControlXPCCodec::decodeRequest(body)) {
                auto again = FanControlXPCCodec::encodeRequest(*request);
                if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) std::abort();
            }
            for (auto op : {FanControlOperation::writeFanKey, FanControlOperation::restoreAuto})
                (void)FanControlXPCCodec::decodeResult(op, body);
            (void)FanControlXPCCodec::decodeStatus(body);
            (void)FanControlXPCCodec::decodePing(body);
        }
    }
    return 0;
}

// The socket's wire form: frames reassembled from any split, the size limit, and the strict
// message codec of the four operations.
#include <gtest/gtest.h>

#include "platform/xpc/FrameDecoder.h"
#include "platform/xpc/XPCFrame.h"
#include "shared/FanControlConstants.h"
#include "shared/FanControlXPCCodec.h"

using namespace vtl;
using namespace vtl::xpc;

namespace {
using Bytes = std::vector<std::uint8_t>;

// Feeds the stream in pieces of `chunk` bytes, the last one shorter (5 bytes in chunks of 3 gives
// 3 then 2). After each feed it drains every complete frame, so frames that span pieces and
// several frames in one piece both come out. Each feed must succeed, and the stream must end on a
// frame boundary.
std::vector<Bytes> decodeInChunks(const Bytes& stream, std::size_t chunk) {
    FrameDecoder d;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        std::size_t n = std::min(chunk, stream.size() - at);
        EXPECT_TRUE(d.feed(stream.data() + at, n));
        while (auto f = d.next()) out.push_back(*f);
    }
    EXPECT_FALSE(d.midFrame());
    return out;
}
}  // namespace

TEST(FrameDecoder, ReassemblesFramesWhateverTheSplit) {
    Bytes stream;
    // The empty body and the 5000-byte body test the edges. The 5000-byte one is larger than the
    // 4096 chunk, so it spans pieces.
    std::vector<Bytes> bodies = {{}, {1, 2, 3}, Bytes(5000, 0xAB), {0xFF}};
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        auto f = encodeFrame(i + 1, bodies[i]);
        stream.insert(stream.end(), f.begin(), f.end());
        // next() yields eight id bytes followed by the body. For ids 1 to 4 only the eighth id
        // byte is nonzero.
        Bytes payload(8, 0);
        payload[7] = std::uint8_t(i + 1);
        payload.insert(payload.end(), bodies[i].begin(), bodies[i].end());
        expected.push_back(payload);
    }
    // Chunk sizes run from one byte at a time, through a size that splits headers, to the whole
    // stream in a single feed.
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4096), stream.size()})
        EXPECT_EQ(decodeInChunks(stream, chunk), expected) << "chunk " << chunk;
}

TEST(FrameDecoder, AnnouncedLengthAboveTheLimitFailsTheStream) {
    FrameDecoder d;
    // A header at exactly the limit is accepted. With no body bytes yet, next() has nothing and
    // the decoder is mid-frame.
    const std::uint8_t limitOk[] = {0x00, 0x00, 0x40, 0x00};  // exactly the limit: waits for the bytes
    EXPECT_TRUE(d.feed(limitOk, 4));
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.midFrame());

    FrameDecoder huge;
    const std::uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xF0};
    // The oversized header arrives in two halves. The check passes if either feed reports failure,
    // since the first half alone cannot show the length.
    EXPECT_FALSE(huge.feed(header, 2) && huge.feed(header + 2, 2));
    EXPECT_TRUE(huge.failed());
    EXPECT_FALSE(huge.next());
    // A failed decoder keeps no bytes and yields no more frames.
    EXPECT_EQ(huge.buffered(), 0u);

    // A sound frame followed by an oversized header: the first still comes out, then failure.
    FrameDecoder mixed;
    // A complete frame followed by a header one past the limit, each fed separately. Frames
    // decoded before the failure are still delivered.
    auto good = encodeFrame(7, {1});
    Bytes stream = good;
    stream.insert(stream.end(), {0x00, 0x00, 0x40, 0x01});
    mixed.feed(stream.data(), good.size());
    mixed.feed(stream.data() + good.size(), 4);
    EXPECT_TRUE(mixed.next());
    EXPECT_FALSE(mixed.next());
    EXPECT_TRUE(mixed.failed());
}

TEST(FanControlXPCCodec, RequestsAndRepliesRoundTrip) {
    // The requests cover an empty key, a negative value and INT64_MIN, both boolean values, and
    // the three other operations with default fields.
    std::vector<FanControlRequest> requests = {
        {FanControlOperation::writeFanKey, "F0Tg", 2500, true},
        {FanControlOperation::writeFanKey, "F1Md", -1, false},
        {FanControlOperation::writeFanKey, "", INT64_MIN, false},
        {FanControlOperation::restoreAuto, "", 0, false},
        {FanControlOperation::status, "", 0, false},
        {FanControlOperation::ping, "", 0, false},
    };
    for (const auto& r : requests)
        EXPECT_EQ(FanControlXPCCodec::decodeRequest(FanControlXPCCodec::encodeRequest(r)), r);

    // A failure with an empty message must decode back distinct from a result with no message.
    for (FanControlResult r : {FanControlResult{true, std::nullopt}, FanControlResult{false, "RPM out of range"},
                               FanControlResult{false, ""}})
        EXPECT_EQ(
            FanControlXPCCodec::decodeResult(FanControlOperation::restoreAuto,
                                             FanControlXPCCodec::encodeResult(FanControlOperation::restoreAuto, r)),
            r);
    // An empty value must survive the status round trip.
    std::map<std::string, std::string> status{{"forcedFans", "0,1"}, {"smcOpen", "1"}, {"empty", ""}};
    EXPECT_EQ(FanControlXPCCodec::decodeStatus(FanControlXPCCodec::encodeStatus(status)), status);
    EXPECT_EQ(FanControlXPCCodec::decodePing(FanControlXPCCodec::encodePing("ok 1.0.0")), "ok 1.0.0");
}

TEST(FanControlXPCCodec, RejectsMalformedBodies) {
    auto write = FanControlXPCCodec::encodeRequest({FanControlOperation::writeFanKey, "F0Md", 1, false});
    auto withTrailing = write;
    withTrailing.push_back(0);
    auto badBool = write;
    // Per its case name, the last byte of an encoded write is the boolean, and 2 must be rejected.
    badBool.back() = 2;
    Bytes longKey(5 + 65 + 9, 'F');
    // A range-for with an initializer writes the listed bytes over the front of the filler.
    for (std::size_t i = 0; const std::uint8_t b : {1, 0, 0, 0, 65}) longKey[i++] = b;
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"unknown operation", {9}},
        {"reply tag as request", {0x84}},
        {"truncated write", Bytes(write.begin(), write.end() - 1)},
        {"trailing byte", withTrailing},
        {"boolean 2", badBool},
        {"key longer than allowed", longKey},
        {"key length beyond the body", {1, 0xFF, 0xFF, 0xFF, 0xFF, 'F'}},
        {"ping with argument", {4, 0}},
    };
    // Each malformed body must decode to an empty optional, never to a partial request.
    for (const auto& [name, body] : cases) EXPECT_FALSE(FanControlXPCCodec::decodeRequest(body)) << name;

    auto ok = FanControlXPCCodec::encodeResult(FanControlOperation::writeFanKey, {true, std::nullopt});
    // Result decoding checks the operation, so a reply encoded for writeFanKey does not decode as
    // restoreAuto.
    EXPECT_FALSE(FanControlXPCCodec::decodeResult(FanControlOperation::restoreAuto, ok))
        << "reply of another operation";
    EXPECT_FALSE(FanControlXPCCodec::decodeStatus(Bytes{0x83, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                                        0,    0, 0, 0, 0, 0, 0, 0}))
        << "duplicate status key";
    EXPECT_FALSE(FanControlXPCCodec::decodePing(Bytes{0x84})) << "ping without text";
}

TEST(FanControlConstants, RequirementsNameTheTeamAndEveryEdition) {
    EXPECT_EQ(FanControlConstants::appCodeRequirement(),
              "anchor apple generic and certificate leaf[subject.OU] = \"ZX3Q7RT8WV\" and "
              "(identifier \"com.vantorel.app\" or identifier \"com.vantorel.app-zebrun\")");
    // Two calls return equal strings, so the requirement does not change between calls.
    EXPECT_EQ(FanControlConstants::appCodeRequirement(), FanControlConstants::appCodeRequirement());
    EXPECT_EQ(FanControlConstants::helperCodeRequirement,
              "identifier \"com.vantorel.fanhelper\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"ZX3Q7RT8WV\"");
}

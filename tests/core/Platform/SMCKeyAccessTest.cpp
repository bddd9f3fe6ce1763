/*
 * Checks how SMCKeyAccess folds key names into codes and lays out the blocks it sends, when a call
 * counts as successful, which answers it caches, and how SMCValueCoding turns value bytes into
 * numbers and back by type code. The early tests drive SMCKeyAccess through ScriptedConnection,
 * which answers from a queue and keeps every block sent, so the tests can count calls and look at
 * single bytes. The later tests open it on sim::SimulatedSMC through SimulatedSMCService; one
 * simulated SMC can be shared by a privileged and an unprivileged service, so a write through one
 * is seen through the other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "platform/SMCValueCoding.h"
#include "platform/async/Clock.h"
#include "platform/sim/SimulatedSMC.h"
#include "shared/SMCKeyAccess.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace coding = SMCValueCoding;

// A connection that answers from a script and records what it was sent.
class ScriptedConnection final : public SMCConnection {
  public:
    // Answers are handed out front first, one per call; once the queue is empty each call gets a
    // default-constructed result.
    std::deque<SMCCallResult> answers;
    // Every block passed to callStruct, in order, so a test can count calls and read the bytes of
    // the last one.
    std::vector<SMCBlock> sent;
    // Each call is expected to use selector 2; any other selector fails the test but is still
    // recorded.
    SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& input) override {
        EXPECT_EQ(selector, 2u);
        sent.push_back(input);
        if (answers.empty()) return {};
        auto r = answers.front();
        answers.pop_front();
        return r;
    }
};

// A result that passes the success check: kernel return 0, and an output size of 80 unless given,
// with the result byte at 40 left zero.
SMCCallResult ok(std::size_t size = 80) {
    SMCCallResult r;
    r.kernelReturn = 0;
    r.outputSize = size;
    return r;
}

TEST(SMCKeyAccess, KeyCodesFoldLeftToRight) {
    // Characters fold left to right, one byte each, with the first in the high byte: 'F' 0x46, 'N'
    // 0x4E, 'u' 0x75, 'm' 0x6D give 0x464E756D.
    EXPECT_EQ(SMCKeyAccess::keyCode("FNum"), 0x464E756Du);
    EXPECT_EQ(SMCKeyAccess::keyCode("#KEY"), 0x234B4559u);
    EXPECT_EQ(SMCKeyAccess::keyCode("B0AT"), 0x42304154u);
    // A two-character name folds to a two-byte code.
    EXPECT_EQ(SMCKeyAccess::keyCode("ab"), 0x6162u);
    // A longer name is no key: "F10Ac" folded to four bytes would read "10Ac".
    EXPECT_EQ(SMCKeyAccess::keyCode("xFNum"), 0u);
    EXPECT_EQ(SMCKeyAccess::keyCode("F10Ac"), 0u);
    EXPECT_EQ(coding::typeFLT, 0x666C7420u);
    EXPECT_EQ(coding::typeUI8, 0x75693820u);
    EXPECT_EQ(coding::typeUI16, 0x75693136u);
    EXPECT_EQ(coding::typeFPE2, 0x66706532u);
    EXPECT_EQ(coding::typeFP2E, 0x66703265u);
    EXPECT_EQ(coding::typeSP78, 0x73703738u);
    // keyName reverses the fold, but a code whose low byte is 0xFF gets no name.
    EXPECT_EQ(SMCKeyAccess::keyName(0x464E756D), "FNum");
    EXPECT_EQ(SMCKeyAccess::keyName(0x464E75FF), std::nullopt);
}

TEST(SMCKeyAccess, ReadBlockOfFNumIsByteExact) {
    // The code goes at offset 0 in little-endian order, the data size at 28 and the type at 32,
    // and the command byte at 42 is 5 for a read.
    SMCBlock b = SMCKeyAccess::makeReadBlock(SMCKeyAccess::keyCode("FNum"), {1, coding::typeUI8, 0});
    SMCBlock expected{};
    const std::uint8_t key[] = {0x6D, 0x75, 0x4E, 0x46}, size[] = {1, 0, 0, 0}, type[] = {0x20, 0x38, 0x69, 0x75};
    std::memcpy(&expected[0], key, 4);
    std::memcpy(&expected[28], size, 4);
    std::memcpy(&expected[32], type, 4);
    expected[42] = 5;
    EXPECT_EQ(b, expected);

    // An index lookup has command 8 and its index at 44 to 47 in little-endian order, so
    // 0x01020304 puts 0x04 first and 0x01 last.
    SMCBlock idx = SMCKeyAccess::makeKeyAtIndexBlock(0x01020304);
    EXPECT_EQ(idx[42], 8);
    EXPECT_EQ(idx[44], 0x04);
    EXPECT_EQ(idx[47], 0x01);

    Bytes payload(40, 0xAB);
    // A write has command 6 and carries the attributes byte (here 0xD4) at 36.
    SMCBlock w = SMCKeyAccess::makeWriteBlock(1, {40, coding::typeFLT, 0xD4}, payload);
    EXPECT_EQ(w[42], 6);
    EXPECT_EQ(w[36], 0xD4);
    EXPECT_EQ(w[79], 0xAB);  // 32 bytes fill the data field exactly, the rest is not sent
}

TEST(SMCKeyAccess, CallSucceedsOnlyWithZeroReturnFullOutputAndZeroResultByte) {
    struct Case {
        const char* what;
        SMCCallResult answer;
        bool succeeds;
    };
    // Each failing row breaks exactly one of the three conditions that ok() meets.
    SMCCallResult kernelError = ok();
    kernelError.kernelReturn = kSMCReturnError;
    SMCCallResult shortOutput = ok(47);
    // A nonzero byte at offset 40 is the SMC's own result; the kernel call itself still succeeded.
    SMCCallResult resultByte = ok();
    resultByte.output[40] = 0x84;
    // 48 bytes of output is the least accepted, one fewer fails.
    const Case cases[] = {{"success", ok(), true},
                          {"exactly 48 bytes", ok(48), true},
                          {"kernel error", kernelError, false},
                          {"output below 48 bytes", shortOutput, false},
                          {"SMC result byte", resultByte, false}};
    for (const auto& c : cases) {
        ScriptedConnection conn;
        conn.answers.push_back(c.answer);
        SMCKeyAccess access(conn);
        EXPECT_EQ(access.callSMC(SMCBlock{}).has_value(), c.succeeds) << c.what;
    }
}

TEST(SMCKeyAccess, KeyInfoIsCachedAndFailuresAreNot) {
    ScriptedConnection conn;
    SMCCallResult info = ok();
    // The key-information answer puts the size at 28, the type at 32 and the attributes at 36.
    SMCKeyAccess::putU32(info.output, 28, 40);
    SMCKeyAccess::putU32(info.output, 32, coding::typeFLT);
    info.output[36] = 0x80;
    SMCCallResult value = ok();
    for (int i = 0; i < 32; ++i) value.output[48 + i] = std::uint8_t(i);
    // The first read uses the information answer and one value answer, and the second read uses
    // only the remaining value answer.
    conn.answers = {info, value, value};
    SMCKeyAccess access(conn);

    auto first = access.readValue("Tp01");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data.size(), 32u);  // a declared size of 40 yields the 32 bytes the block holds
    EXPECT_EQ(first->info, (SMCKeyAccess::KeyInfo{40, coding::typeFLT, 0x80}));
    EXPECT_EQ(conn.sent.back()[36], 0x80);  // attributes ride along into the read
    ASSERT_TRUE(access.readValue("Tp01"));
    EXPECT_EQ(conn.sent.size(), 3u);  // the second read is one call, not two

    // An unknown key asks for its information every time.
    SMCCallResult unknown = ok();
    // The result byte 0x84 marks a failed key-information call, and failures are not cached.
    unknown.output[40] = 0x84;
    conn.answers = {unknown, unknown};
    conn.sent.clear();
    EXPECT_FALSE(access.readValue("XXXX"));
    EXPECT_FALSE(access.readValue("XXXX"));
    EXPECT_EQ(conn.sent.size(), 2u);
    // Command 9 is the key-information request, and it is all an unknown key ever gets.
    EXPECT_EQ(conn.sent[0][42], 9);
}

TEST(SMCKeyAccess, ReadRawChecksExpectationsBeforeReading) {
    // The standard simulated SMC holds "FNum" as a one-byte ui8 with the value 2.
    auto smc = sim::SimulatedSMC::makeStandard();
    sim::SimulatedSMCService service(smc);
    auto access = SMCKeyAccess::open(service);
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->ownsConnection());
    auto calls = smc->callCount();
    // The type check fails against the cached information, so no value read is sent.
    EXPECT_FALSE(access->readRaw("FNum", coding::typeFLT));
    // A size check of 2 against a declared size of 1 is refused the same way; the information call
    // of the line above is not repeated.
    EXPECT_FALSE(access->readRaw("FNum", std::nullopt, 2));
    EXPECT_EQ(smc->callCount(), calls + 1);  // only the key-information call
    EXPECT_EQ(access->readRaw("FNum", coding::typeUI8, 1), Bytes{2});
}

TEST(SMCValueCoding, DecodesByType) {
    struct Case {
        const char* type;
        Bytes bytes;
        std::size_t size;
        std::optional<double> expected;
    };
    // A worked row: sp78 0x2A80 is 10880/256 = 42.5; fpe2 0x1F40 is 8000/4 = 2000; flt reads four
    // bytes little-endian.
    const Case cases[] = {
        {"sp78", {0x2A, 0x80}, 2, 42.5},
        {"sp78", {0xF0, 0x00}, 2, -16.0},
        {"sp78", {0xF0}, 2, std::nullopt},
        {"fpe2", {0x1F, 0x40}, 2, 2000.0},
        {"fp2e", {0x1F, 0x40}, 2, 2000.0},
        {"fpe2", {0x1F}, 1, std::nullopt},
        {"ui16", {0x12, 0x34}, 2, 4660.0},
        {"ui8 ", {0xC8}, 1, 200.0},
        {"flt ", {0x00, 0x00, 0xC8, 0x42}, 4, 100.0},
        {"????", {0x00, 0x00, 0x34, 0x42}, 4, 45.0},
        {"????", {0x1F, 0x40}, 2, 2000.0},
        {"????", {0x1F}, 1, std::nullopt},
        // A "flt " key whose bytes fell short falls back by its declared size.
        {"flt ", {0x1F, 0x40}, 2, 2000.0},
        {"ui16", {0x07}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // Bytes shorter than the declared size give no number. An unknown type, or a flt key whose
        // bytes fall short, is read by size: four bytes as a float, two as fpe2, one as nothing.
        auto got = coding::decodeNumeric(c.bytes, SMCKeyAccess::keyCode(c.type), c.size);
        EXPECT_EQ(got, c.expected) << c.type << " size " << c.size;
    }
}

// The emulated SMCs hold values as the SMC does: signed rows keep their sign, unsigned rows
// saturate at both ends.
TEST(SMCValueCoding, EncodesAsTheSMCHoldsIt) {
    struct Case {
        const char* type;
        double value;
        std::optional<Bytes> expected;
    };
    // Worked rows: ui8 rounds 2.5 to 3 and clamps -3 to 0 and 300 to 255; sp78 clamps 200 to
    // 0x7FFF; ui32 70000 is 0x00011170, high byte first; an unknown type encodes to nothing.
    const Case cases[] = {
        {"flt ", -2.5, Bytes{0x00, 0x00, 0x20, 0xC0}},
        {"sp78", -16.0, Bytes{0xF0, 0x00}},
        {"sp78", 200.0, Bytes{0x7F, 0xFF}},
        {"ui8 ", -3.0, Bytes{0x00}},
        {"ui8 ", 2.5, Bytes{0x03}},
        {"ui8 ", 300.0, Bytes{0xFF}},
        {"ui32", 70000.0, Bytes{0x00, 0x01, 0x11, 0x70}},
        {"fpe2", 2000.0, Bytes{0x1F, 0x40}},
        {"????", 1.0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coding::encodeValue(c.value, SMCKeyAccess::keyCode(c.type)), c.expected) << c.type << " " << c.value;
}

TEST(SMCValueCoding, TemperatureDecoderTakesOnlyFourByteFloats) {
    Bytes hundred{0x00, 0x00, 0xC8, 0x42};
    // Only a declared size of 4, at least four bytes and the type flt give a value; each of the
    // other calls breaks one of these three.
    EXPECT_EQ(coding::decodeSMCFloat(hundred, 4, coding::typeFLT), 100.0);
    EXPECT_EQ(coding::decodeSMCFloat(hundred, 3, coding::typeFLT), std::nullopt);
    EXPECT_EQ(coding::decodeSMCFloat(Bytes{0, 0, 0xC8}, 4, coding::typeFLT), std::nullopt);
    EXPECT_EQ(coding::decodeSMCFloat(hundred, 4, coding::typeSP78), std::nullopt);
}

TEST(SMCKeyAccess, EnumeratesKeysAndSkipsFailedIndices) {
    // makeEmpty holds only "#KEY", which counts the keys and is listed itself at index 0, ahead of
    // the keys that are set.
    auto smc = sim::SimulatedSMC::makeEmpty();
    smc->setKey("TaaA", "flt ", {0, 0, 0, 0});
    smc->setKey("TbbB", "flt ", {0, 0, 0, 0});
    smc->setKey("TccC", "flt ", {0, 0, 0, 0});
    sim::SimulatedSMCService service(smc);
    auto access = SMCKeyAccess::open(service);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->enumerateKeys(), (std::vector<std::string>{"#KEY", "TaaA", "TbbB", "TccC"}));
    // Index 2 is "TbbB"; a failing index is skipped, and the listing does not stop there.
    smc->setIndexFailing(2, true);
    EXPECT_EQ(access->enumerateKeys(), (std::vector<std::string>{"#KEY", "TaaA", "TccC"}));

    // A count of zero lists nothing.
    smc->setKey("#KEY", "ui32", {0, 0, 0, 0});
    EXPECT_TRUE(access->enumerateKeys().empty());
    // A three-byte "#KEY" is too short to read as a count, and a newly opened access lists
    // nothing.
    smc->setKey("#KEY", "ui32", {0, 0, 4});  // shorter than a count
    EXPECT_TRUE(SMCKeyAccess::open(service)->enumerateKeys().empty());
}

TEST(SMCKeyAccess, OpensOnlyTheKeysEndpoint) {
    class Named final : public SMCService {
      public:
        std::vector<std::string> names;
        std::vector<std::string> opened;
        std::vector<std::string> serviceNames() const override { return names; }
        // Records each name opened, so the test can tell which service names were tried.
        std::unique_ptr<SMCConnection> open(std::string_view n) override {
            opened.emplace_back(n);
            return std::make_unique<ScriptedConnection>();
        }
    };
    Named none;
    none.names = {"AppleSMC"};
    // Without "AppleSMCKeysEndpoint" nothing is opened, even when "AppleSMC" is listed.
    EXPECT_EQ(SMCKeyAccess::openConnection(none), nullptr);
    EXPECT_TRUE(none.opened.empty());
    Named both;
    both.names = {"AppleSMC", "AppleSMCKeysEndpoint"};
    EXPECT_NE(SMCKeyAccess::openConnection(both), nullptr);
    EXPECT_EQ(both.opened, (std::vector<std::string>{"AppleSMCKeysEndpoint"}));
}

TEST(SimulatedSMC, FansFollowModeAndTargetWritesAcrossConnections) {
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    auto smc = sim::SimulatedSMC::makeStandard(&clock);
    sim::SimulatedSMCService daemonSide(smc);
    // Both services share one SMC, so the reader sees what the writer sets, but only daemonSide
    // may write.
    sim::SimulatedSMCService appSide(smc, /*privileged=*/false);
    auto writer = SMCKeyAccess::open(daemonSide);
    auto reader = SMCKeyAccess::open(appSide);
    ASSERT_TRUE(writer && reader);

    auto readFloat = [&](const char* key) {
        auto v = reader->readValue(key);
        return coding::decodeNumeric(v->data, v->info.dataType, v->info.dataSize).value();
    };
    // Writes with the key's own information, read back first, so size and type match what the SMC
    // declares.
    auto writeKey = [&](SMCKeyAccess& a, const char* key, Bytes bytes) {
        auto info = a.readKeyInfo(SMCKeyAccess::keyCode(key));
        return a.write(SMCKeyAccess::keyCode(key), *info, bytes);
    };
    EXPECT_EQ(readFloat("F0Ac"), 1200.0);

    // The unprivileged side is refused by the kernel and changes nothing.
    auto refused = writeKey(*reader, "F0Md", {1});
    // The refusal comes back as the kernel return, and the fan's mode stays 0.
    EXPECT_EQ(refused.kernelReturn, kSMCReturnNotPrivileged);
    EXPECT_EQ(smc->fan(0).mode, 0);

    Bytes target3000{0x00, 0x80, 0x3B, 0x45};  // 3000.0f little-endian
    auto r = writeKey(*writer, "F0Md", {1});
    EXPECT_EQ(r.kernelReturn, 0);
    EXPECT_EQ(r.output[40], 0);
    r = writeKey(*writer, "F0Tg", target3000);
    EXPECT_EQ(r.output[40], 0);
    EXPECT_EQ(readFloat("F0Tg"), 3000.0);

    // The simulated fan ramps over time on the manual clock: after 0.5 s it lies between the old
    // speed and the target, and after 20 s more it has reached 3000.
    clock.advance(seconds(0.5));
    double mid = readFloat("F0Ac");
    EXPECT_GT(mid, 1200.0);
    EXPECT_LT(mid, 3000.0);
    clock.advance(seconds(20));
    EXPECT_EQ(readFloat("F0Ac"), 3000.0);

    // Back to automatic: the fan returns to its automatic speed.
    writeKey(*writer, "F0Md", {0});
    // With mode 0 the target no longer applies, and after 20 s the fan is back at its automatic
    // speed of 1200.
    clock.advance(seconds(20));
    EXPECT_EQ(readFloat("F0Ac"), 1200.0);
    EXPECT_EQ(readFloat("F1Ac"), 1250.0);  // the other fan never moved

    // Temperatures are not writable.
    EXPECT_NE(writeKey(*writer, "Tp01", {0, 0, 0, 0}).output[40], 0);
}

}  // namespace
}  // namespace vtl

// The helper's SMC access against a scripted user client that records every block it gets,
// and the value encoding that its speed writes use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fanhelper/HelperSMC.h"
#include "shared/SMCValueEncoding.h"

using namespace vtl;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One key's information and the answers to its writes.
struct ScriptedKey {
    // The data size the key-info reply reports. The failure cases show that a size of 0, or one
    // wider than the block, makes a write end in keyMissing.
    std::uint32_t size;
    // The type's four-character code, built with keyCode; it is returned next to the size in the
    // key-info reply.
    std::uint32_t type;
    // The bytes a read copies to the start of the reply's data area; the rest of the reply stays
    // zero.
    Bytes value;
};

// The script and the record, shared by reference between the test and every connection the service
// opens, so the test can change keys or answers after open() and then inspect each write sent.
struct ScriptedSMC {
    std::map<std::uint32_t, ScriptedKey> keys;
    std::vector<SMCBlock> writes;
    // The kernel return and the result byte a write is answered with; the failure test sets them
    // to see how each maps to an SMCError.
    std::int32_t writeKernelReturn = kSMCReturnSuccess;
    std::uint8_t writeResult = 0;
};

// Answers each block by its command, as far as the helper's reads, key-info queries and writes
// need.
class ScriptedConnection final : public SMCConnection {
  public:
    explicit ScriptedConnection(ScriptedSMC& s) : s_(s) {}
    // Every reply reports kernel success and a full-size output unless a write overrides the
    // return. A key not in the script gets result 0x84 whatever the command, which is how reads of
    // absent keys such as F1Ac come back empty. Commands other than the three known ones get the
    // blank reply.
    SMCCallResult callStruct(std::uint32_t, const SMCBlock& in) override {
        SMCCallResult r;
        r.kernelReturn = kSMCReturnSuccess;
        r.outputSize = kSMCBlockSize;
        auto it = s_.keys.find(SMCKeyAccess::getU32(in, SMCKeyAccess::kOffsetKey));
        std::uint8_t command = in[SMCKeyAccess::kOffsetCommand];
        if (it == s_.keys.end()) {
            r.output[SMCKeyAccess::kOffsetResult] = 0x84;
            return r;
        }
        if (command == SMCKeyAccess::kCommandKeyInfo) {
            SMCKeyAccess::putU32(r.output, SMCKeyAccess::kOffsetDataSize, it->second.size);
            SMCKeyAccess::putU32(r.output, SMCKeyAccess::kOffsetDataType, it->second.type);
        } else if (command == SMCKeyAccess::kCommandRead) {
            std::copy(it->second.value.begin(), it->second.value.end(), r.output.begin() + SMCKeyAccess::kOffsetData);
        } else if (command == SMCKeyAccess::kCommandWrite) {
            // The block is recorded before the scripted answer is set, so a write the helper sees
            // fail still shows up in writes.
            s_.writes.push_back(in);
            r.kernelReturn = s_.writeKernelReturn;
            r.output[SMCKeyAccess::kOffsetResult] = s_.writeResult;
        }
        return r;
    }

  private:
    ScriptedSMC& s_;
};

// Offers two service names but opens only the keys endpoint. A null connection for the other name
// means the helper must pick the endpoint by name to reach any key.
class ScriptedService final : public SMCService {
  public:
    explicit ScriptedService(ScriptedSMC& s) : s_(s) {}
    std::vector<std::string> serviceNames() const override { return {"AppleSMC", "AppleSMCKeysEndpoint"}; }
    std::unique_ptr<SMCConnection> open(std::string_view name) override {
        if (name != "AppleSMCKeysEndpoint") return nullptr;
        return std::make_unique<ScriptedConnection>(s_);
    }

  private:
    ScriptedSMC& s_;
};

constexpr std::uint32_t code(std::string_view s) { return SMCKeyAccess::keyCode(s); }

// The first n bytes of a block's data area, used to compare what a write sent with the expected
// encoding.
Bytes payload(const SMCBlock& b, std::size_t n) {
    return Bytes(b.begin() + SMCKeyAccess::kOffsetData, b.begin() + SMCKeyAccess::kOffsetData + n);
}

// The float's IEEE bits, least significant byte first. For example, the bits of 2000.0f give the
// four bytes the float speed case expects.
Bytes floatLE(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

}  // namespace

// Until open() succeeds, reads come back empty and writes report keyMissing without a block being
// sent. A helper built with no service fails open with notOpen and counts zero fans.
TEST(HelperSMC, BeforeOpeningNothingIsReadOrWritten) {
    ScriptedSMC s;
    s.keys[code("F0Md")] = {1, code("ui8 "), {1}};
    ScriptedService service(s);
    HelperSMC smc(&service);
    EXPECT_FALSE(smc.readRaw("F0Md"));
    EXPECT_FALSE(smc.readByte("F0Md"));
    EXPECT_EQ(smc.writeByte("F0Md", 1), HelperSMC::SMCError::keyMissing());
    EXPECT_EQ(smc.writeRPM("F0Md", 1), HelperSMC::SMCError::keyMissing());
    EXPECT_TRUE(s.writes.empty());

    HelperSMC absent(nullptr);
    EXPECT_EQ(absent.open(), HelperSMC::SMCError::notOpen());
    EXPECT_EQ(absent.fanCount(), 0);
}

TEST(HelperSMC, PayloadsFollowTheKeysSizeAndType) {
    struct Case {
        const char* name;
        ScriptedKey key;
        bool rpm;
        double value;
        Bytes sent;
    };
    // The expected bytes worked out: fpe2 stores the value times 4 big-endian, so 2000 becomes
    // 8000 = 0x1F40. A byte sent to a two-byte ui16 key is widened big-endian to 00 01.
    const std::vector<Case> cases = {
        {"mode byte", {1, code("ui8 "), {}}, false, 1, {0x01}},
        {"byte into a two-byte key", {2, code("ui16"), {}}, false, 1, {0x00, 0x01}},
        {"fpe2 speed", {2, code("fpe2"), {}}, true, 2000, {0x1F, 0x40}},
        {"float speed", {4, code("flt "), {}}, true, 2000, floatLE(2000.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSMC s;
        s.keys[code("F0Tg")] = c.key;
        ScriptedService service(s);
        HelperSMC smc(&service);
        // A successful open yields no error, so ASSERT_FALSE checks that it worked.
        ASSERT_FALSE(smc.open());
        auto outcome = c.rpm ? smc.writeRPM("F0Tg", c.value) : smc.writeByte("F0Tg", std::uint8_t(c.value));
        EXPECT_FALSE(outcome);
        ASSERT_EQ(s.writes.size(), 1u);
        const SMCBlock& b = s.writes[0];
        EXPECT_EQ(SMCKeyAccess::getU32(b, SMCKeyAccess::kOffsetKey), code("F0Tg"));
        EXPECT_EQ(SMCKeyAccess::getU32(b, SMCKeyAccess::kOffsetDataSize), c.key.size);
        EXPECT_EQ(b[SMCKeyAccess::kOffsetCommand], SMCKeyAccess::kCommandWrite);
        EXPECT_EQ(payload(b, c.sent.size()), c.sent);
    }
}

TEST(HelperSMC, WriteFailuresMapToErrors) {
    struct Case {
        ScriptedKey key;
        std::int32_t kernel;
        std::uint8_t result;
        std::optional<HelperSMC::SMCError> error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{1, code("ui8 "), {}},
         kSMCReturnNotPrivileged,
         0,
         HelperSMC::SMCError::callFailed(kSMCReturnNotPrivileged),
         "callFailed(-536870207)"},
        {{1, code("ui8 "), {}}, 0, 0x84, HelperSMC::SMCError::resultError(0x84), "resultError(132)"},
        {{1, code("ui8 "), {}}, 0, 0x85, HelperSMC::SMCError::resultError(0x85), "resultError(133)"},
        {{0, code("ui8 "), {}}, 0, 0, HelperSMC::SMCError::keyMissing(), "keyMissing"},   // size 0
        {{40, code("ui8 "), {}}, 0, 0, HelperSMC::SMCError::keyMissing(), "keyMissing"},  // wider than the block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedSMC s;
        s.keys[code("F0Md")] = c.key;
        s.writeKernelReturn = c.kernel;
        s.writeResult = c.result;
        ScriptedService service(s);
        HelperSMC smc(&service);
        ASSERT_FALSE(smc.open());
        auto outcome = smc.writeByte("F0Md", 1);
        EXPECT_EQ(outcome, c.error);
        EXPECT_EQ(outcome->text(), c.text);
    }
    ScriptedSMC s;
    ScriptedService service(s);
    HelperSMC smc(&service);
    ASSERT_FALSE(smc.open());
    // Neither case sends a block: the first key is absent from the script, and the second has a
    // type with no numeric encoding.
    EXPECT_EQ(smc.writeRPM("F9Tg", 1000), HelperSMC::SMCError::keyMissing());  // unknown key: no write sent
    s.keys[code("F0Tg")] = {4, code("ui32"), {}};
    EXPECT_EQ(smc.writeRPM("F0Tg", 1000), HelperSMC::SMCError::keyMissing());  // no encoding for the type
    EXPECT_TRUE(s.writes.empty());
}

TEST(HelperSMC, ReadsBytesAndNumbers) {
    ScriptedSMC s;
    // FNum holds the fan count, so a one-byte 2 gives two fans. F0Ac's 0x1F40 is 8000, and divided
    // by 4 it reads back as 2000.
    s.keys[code("FNum")] = {1, code("ui8 "), {2}};
    s.keys[code("F0Ac")] = {2, code("fpe2"), {0x1F, 0x40}};
    s.keys[code("F0Md")] = {0, code("ui8 "), {}};
    ScriptedService service(s);
    HelperSMC smc(&service);
    ASSERT_FALSE(smc.open());
    EXPECT_EQ(smc.fanCount(), 2);
    EXPECT_EQ(smc.readNumber("F0Ac"), 2000.0);
    EXPECT_FALSE(smc.readByte("F0Md"));  // size 0 yields no byte
    EXPECT_FALSE(smc.readNumber("F1Ac"));
}

TEST(SMCValueEncoding, EncodesByType) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* type;
        std::size_t size;
        std::optional<Bytes> bytes;
    };
    // Worked values: 1500 as fpe2 is 6000 = 0x1770, and as ui16 it is 0x05DC. In sp78, 200 × 256
    // is past the signed range and clamps to 0x7FFF. 300 clamps to 0xFF in ui8. Negatives and NaN
    // become 0. The float case's bytes are 1500.0f little-endian. A size too small for the type's
    // width gives no bytes, and ui32 has no encoding at all.
    const std::vector<Case> cases = {
        {1500, "flt ", 4, Bytes{0x00, 0x80, 0xBB, 0x44}},
        {1500, "fpe2", 2, Bytes{0x17, 0x70}},
        {1500, "fp2e", 0, Bytes{0x17, 0x70}},  // no size condition
        {1500, "ui16", 2, Bytes{0x05, 0xDC}},
        {200, "sp78", 2, Bytes{0x7F, 0xFF}},
        {300, "ui8 ", 1, Bytes{0xFF}},
        {-5, "ui16", 2, Bytes{0x00, 0x00}},
        {std::nan(""), "ui16", 2, Bytes{0x00, 0x00}},
        {2.5, "ui8 ", 1, Bytes{0x03}},  // halves away from zero
        {inf, "fpe2", 2, Bytes{0xFF, 0xFF}},
        {inf, "flt ", 4, floatLE(std::numeric_limits<float>::infinity())},
        {1500, "ui16", 4, Bytes{0x05, 0xDC}},  // length follows the type, not the size
        {1500, "flt ", 2, std::nullopt},
        {1500, "ui8 ", 0, std::nullopt},
        {1500, "ui32", 4, std::nullopt},
    };
    // The streamed message names the value, type and size of any case that fails.
    for (const auto& c : cases)
        EXPECT_EQ(SMCValueCoding::encodeNumeric(c.value, SMCKeyAccess::keyCode(c.type), c.size), c.bytes)
            << c.value << " as '" << c.type << "' size " << c.size;
}

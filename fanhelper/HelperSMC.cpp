/*
 * Wraps an optional SMC service. open() creates the key connection once; until then every read
 * gives nothing and every write gives notOpen. Reads fetch a key's raw bytes, and readNumber
 * decodes them by the type and size the key's info reports. Writes look up that info first, build
 * a payload of the key's size, and report a failed call or a nonzero result byte as an SMCError.
 */
#include "fanhelper/HelperSMC.h"

#include <fmt/format.h>

#include "platform/SMCValueCoding.h"
#include "shared/SMCValueEncoding.h"

namespace vtl {

std::string HelperSMC::SMCError::text() const {
    switch (kind) {
        case Kind::callFailed: return fmt::format("callFailed({})", kernelReturn);
        case Kind::resultError: return fmt::format("resultError({})", resultByte);
        case Kind::notOpen: return "notOpen";
        case Kind::keyMissing: return "keyMissing";
    }
    // Every kind returns inside the switch; this return only covers a kind value outside the enum.
    return "notOpen";
}

HelperSMC::WriteOutcome HelperSMC::open() {
    // A second open() keeps the existing connection and reports success.
    if (access_) return std::nullopt;
    if (service_) access_ = SMCKeyAccess::open(*service_);
    // With a null service nothing is opened, so the caller gets notOpen.
    if (!access_) return SMCError::notOpen();
    return std::nullopt;
}

std::optional<HelperSMC::KeyInfo> HelperSMC::keyInfo(std::uint32_t code) {
    if (!access_) return std::nullopt;  // a call on a closed connection fails
    return access_->readKeyInfo(code);
}

std::optional<std::vector<std::uint8_t>> HelperSMC::readRaw(std::string_view key) {
    if (!access_) return std::nullopt;
    return access_->readRaw(key);
}

std::optional<std::uint8_t> HelperSMC::readByte(std::string_view key) {
    auto bytes = readRaw(key);
    if (!bytes || bytes->empty()) return std::nullopt;
    return (*bytes)[0];
}

std::optional<double> HelperSMC::readNumber(std::string_view key) {
    auto info = keyInfo(SMCKeyAccess::keyCode(key));
    if (!info) return std::nullopt;
    auto bytes = readRaw(key);
    if (!bytes) return std::nullopt;
    // The bytes alone cannot be decoded: a key whose info is unreadable gives nothing even when
    // its value reads.
    return SMCValueCoding::decodeNumeric(*bytes, info->dataType, info->dataSize);
}

int HelperSMC::fanCount() {
    auto b = readByte("FNum");
    // An unreadable "FNum" counts as no fans, so a loop over the fans does nothing.
    return b ? int(*b) : 0;
}

HelperSMC::WriteOutcome HelperSMC::write(std::uint32_t code, const KeyInfo& info,
                                         const std::vector<std::uint8_t>& payload) {
    if (!access_) return SMCError::notOpen();
    SMCCallResult r = access_->write(code, info, payload);
    if (r.kernelReturn != kSMCReturnSuccess) return SMCError::callFailed(r.kernelReturn);
    // The call can succeed while the SMC refuses the key. Its answer is the result byte, where
    // 0x84 or 0x85 means there is no control.
    std::uint8_t result = r.output[SMCKeyAccess::kOffsetResult];
    if (result != 0) return SMCError::resultError(result);
    return std::nullopt;
}

HelperSMC::WriteOutcome HelperSMC::writeByte(std::string_view key, std::uint8_t value) {
    std::uint32_t code = SMCKeyAccess::keyCode(key);
    auto info = keyInfo(code);
    // A key wider than the block's data field could not carry its last byte.
    if (!info || info->dataSize == 0 || info->dataSize > SMCKeyAccess::kMaxDataBytes) return SMCError::keyMissing();
    // The value sits in the last byte: a one-byte mode key gets the value itself, a wider
    // big-endian integer key the same number.
    std::vector<std::uint8_t> payload(info->dataSize, 0);
    // For a two-byte key and value 3 the payload is {0, 3}.
    payload.back() = value;
    return write(code, *info, payload);
}

HelperSMC::WriteOutcome HelperSMC::writeRPM(std::string_view key, double rpm) {
    std::uint32_t code = SMCKeyAccess::keyCode(key);
    auto info = keyInfo(code);
    if (!info) return SMCError::keyMissing();
    auto bytes = SMCValueCoding::encodeNumeric(rpm, info->dataType, info->dataSize);
    // A key whose type cannot carry the speed is reported as keyMissing, the same as a missing
    // key.
    if (!bytes) return SMCError::keyMissing();
    return write(code, *info, *bytes);
}

}  // namespace vtl

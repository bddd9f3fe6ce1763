/*
 * Implements the fan writer on one SMCKeyAccess opened by make; reads go straight through it. Each
 * write first fetches the key's info, builds a payload sized to that info, and hands it to write.
 * write maps the kernel return and the SMC's result byte onto a FanWriteResult. Every result is
 * final on return; none is ever `sent`.
 */
#include "Services/FanControl/DirectSMCFanWriter.h"

#include "platform/SMCValueCoding.h"
#include "shared/SMCValueEncoding.h"

namespace vtl {

namespace {
constexpr std::uint8_t kResultUnknownKey = 0x84;
}

std::unique_ptr<DirectSMCFanWriter> DirectSMCFanWriter::make(SMCService& service) {
    auto access = SMCKeyAccess::open(service);
    if (!access) return nullptr;
    return std::make_unique<DirectSMCFanWriter>(std::move(access));
}

int DirectSMCFanWriter::fanCount() {
    auto bytes = access_->readRaw("FNum");
    // An unreadable or empty FNum counts as 0 fans.
    return bytes && !bytes->empty() ? int((*bytes)[0]) : 0;
}

std::optional<double> DirectSMCFanWriter::readRPM(std::string_view key) {
    // Key info comes first because decoding needs the key's data type and size.
    auto info = access_->readKeyInfo(SMCKeyAccess::keyCode(key));
    if (!info) return std::nullopt;
    auto bytes = access_->readRaw(key);
    if (!bytes) return std::nullopt;
    return SMCValueCoding::decodeNumeric(*bytes, info->dataType, info->dataSize);
}

FanWriteResult DirectSMCFanWriter::write(std::uint32_t code, const SMCKeyAccess::KeyInfo& info,
                                         const std::vector<std::uint8_t>& payload) {
    SMCCallResult r = access_->write(code, info, payload);
    // A kernel-level refusal is notPermitted; any other kernel error is failed, carrying its code.
    if (r.kernelReturn == kSMCReturnNotPrivileged) return FanWriteResult::notPermitted();
    if (r.kernelReturn != kSMCReturnSuccess) return FanWriteResult::failed(r.kernelReturn);
    // Kernel success still needs the SMC's own result byte. 0 is ok, the unknown-key byte is
    // unsupported, and any other nonzero byte is reported as notPermitted.
    std::uint8_t result = r.output[SMCKeyAccess::kOffsetResult];
    if (result == 0) return FanWriteResult::ok();
    if (result == kResultUnknownKey) return FanWriteResult::unsupported();
    return FanWriteResult::notPermitted();
}

FanWriteResult DirectSMCFanWriter::writeByte(std::string_view key, std::uint8_t value, Answered) {
    std::uint32_t code = SMCKeyAccess::keyCode(key);
    auto info = access_->readKeyInfo(code);
    // A key wider than the block's data field could not carry its last byte.
    if (!info || info->dataSize == 0 || info->dataSize > SMCKeyAccess::kMaxDataBytes)
        return FanWriteResult::unsupported();
    // The value goes in the last byte after zeros, so writing 1 to a 2-byte key sends 00 01.
    std::vector<std::uint8_t> payload(info->dataSize, 0);
    payload.back() = value;
    return write(code, *info, payload);
}

FanWriteResult DirectSMCFanWriter::writeRPM(std::string_view key, double rpm, Answered) {
    std::uint32_t code = SMCKeyAccess::keyCode(key);
    auto info = access_->readKeyInfo(code);
    if (!info) return FanWriteResult::unsupported();
    // A type or size the coder cannot encode gives unsupported without writing anything.
    auto bytes = SMCValueCoding::encodeNumeric(rpm, info->dataType, info->dataSize);
    if (!bytes) return FanWriteResult::unsupported();
    return write(code, *info, *bytes);
}

}  // namespace vtl

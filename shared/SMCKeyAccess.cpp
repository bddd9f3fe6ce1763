/*
 * Wraps one SMC connection, owned or borrowed, and turns key reads, writes and enumeration into
 * structure calls on fixed-size blocks. Each operation builds its input with a make*Block helper
 * and sends it through callRaw; every operation except write then applies callSMC's success rule.
 * Reads first get the key's size, type and attributes from readKeyInfo, which caches them per key
 * code, then echo them into the read block and copy out at most kMaxDataBytes. The cache can be
 * seeded at construction and taken back out, so one holder can reuse another's key information.
 */
#include "shared/SMCKeyAccess.h"

#include <algorithm>

namespace vtl {

std::optional<std::string> SMCKeyAccess::keyName(std::uint32_t code) {
    std::string name(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // Bytes are taken from the top down: for 0x464E756D, i=0 shifts by 24 to give 0x46 ('F'),
        // and i=3 shifts by 0 to give 0x6D ('m').
        auto byte = static_cast<std::uint8_t>(code >> (24 - 8 * i));
        if (byte > 0x7F) return std::nullopt;
        name[i] = static_cast<char>(byte);
    }
    return name;
}

SMCBlock SMCKeyAccess::makeKeyInfoBlock(std::uint32_t code) {
    SMCBlock b{};
    putU32(b, kOffsetKey, code);
    b[kOffsetCommand] = kCommandKeyInfo;
    return b;
}

SMCBlock SMCKeyAccess::makeReadBlock(std::uint32_t code, const KeyInfo& info) {
    SMCBlock b{};
    putU32(b, kOffsetKey, code);
    putU32(b, kOffsetDataSize, info.dataSize);
    putU32(b, kOffsetDataType, info.dataType);
    b[kOffsetAttributes] = info.attributes;
    b[kOffsetCommand] = kCommandRead;
    return b;
}

SMCBlock SMCKeyAccess::makeWriteBlock(std::uint32_t code, const KeyInfo& info, std::span<const std::uint8_t> payload) {
    // A write repeats the read block's key, size, type and attributes; only the command byte
    // changes, and the data follows.
    SMCBlock b = makeReadBlock(code, info);
    b[kOffsetCommand] = kCommandWrite;
    // Payload past kMaxDataBytes is dropped; a shorter payload leaves the remaining data bytes at
    // zero from the value-initialised block.
    std::size_t n = std::min(payload.size(), kMaxDataBytes);
    std::copy_n(payload.begin(), n, b.begin() + kOffsetData);
    return b;
}

SMCBlock SMCKeyAccess::makeKeyAtIndexBlock(std::uint32_t index) {
    SMCBlock b{};
    b[kOffsetCommand] = kCommandKeyAtIndex;
    putU32(b, kOffsetIndex, index);
    return b;
}

std::unique_ptr<SMCConnection> SMCKeyAccess::openConnection(SMCService& service) {
    for (const auto& name : service.serviceNames()) {
        // Only the entry named exactly kKeysEndpoint is opened; if it is not listed, no other
        // service is tried.
        if (name == kKeysEndpoint) return service.open(name);
    }
    return nullptr;
}

std::unique_ptr<SMCKeyAccess> SMCKeyAccess::open(SMCService& service) {
    auto connection = openConnection(service);
    if (!connection) return nullptr;
    return std::make_unique<SMCKeyAccess>(std::move(connection));
}

SMCKeyAccess::SMCKeyAccess(std::unique_ptr<SMCConnection> connection, KeyInfoCache cache)
    : owned_(std::move(connection)), connection_(owned_.get()), cache_(std::move(cache)) {}

SMCKeyAccess::SMCKeyAccess(SMCConnection& connection, KeyInfoCache cache)
    : connection_(&connection), cache_(std::move(cache)) {}

SMCCallResult SMCKeyAccess::callRaw(const SMCBlock& input) { return connection_->callStruct(kSelector, input); }

std::optional<SMCBlock> SMCKeyAccess::callSMC(const SMCBlock& input) {
    SMCCallResult r = callRaw(input);
    // Any of the three failures, including a nonzero SMC result byte on a successful kernel call,
    // collapses into the same empty result.
    if (r.kernelReturn != kSMCReturnSuccess || r.outputSize < kMinOutputSize || r.output[kOffsetResult] != 0) {
        return std::nullopt;
    }
    return r.output;
}

std::optional<SMCKeyAccess::KeyInfo> SMCKeyAccess::readKeyInfo(std::uint32_t code) {
    // A cache hit makes no call at all, and a failed info call is not stored, so the next read
    // asks the SMC again.
    if (auto it = cache_.find(code); it != cache_.end()) return it->second;
    auto out = callSMC(makeKeyInfoBlock(code));
    if (!out) return std::nullopt;
    KeyInfo info{getU32(*out, kOffsetDataSize), getU32(*out, kOffsetDataType), (*out)[kOffsetAttributes]};
    cache_.emplace(code, info);
    return info;
}

std::optional<SMCKeyAccess::Value> SMCKeyAccess::readValue(std::string_view key) {
    std::uint32_t code = keyCode(key);
    auto info = readKeyInfo(code);
    if (!info) return std::nullopt;
    auto out = callSMC(makeReadBlock(code, *info));
    if (!out) return std::nullopt;
    // The copy length is the declared size clamped to the block's data area; a key declaring more
    // bytes returns only what fits.
    std::size_t n = std::min<std::size_t>(info->dataSize, kMaxDataBytes);
    Value v{*info, std::vector<std::uint8_t>(out->begin() + kOffsetData, out->begin() + kOffsetData + n)};
    return v;
}

std::optional<std::vector<std::uint8_t>> SMCKeyAccess::readRaw(std::string_view key,
                                                               std::optional<std::uint32_t> expectedType,
                                                               std::optional<std::size_t> expectedSize) {
    std::uint32_t code = keyCode(key);
    auto info = readKeyInfo(code);
    if (!info) return std::nullopt;
    // Mismatches are rejected before the read call, so they cost at most the info call, and
    // nothing when the info is cached.
    if (expectedType && *expectedType != info->dataType) return std::nullopt;
    if (expectedSize && *expectedSize != info->dataSize) return std::nullopt;
    auto out = callSMC(makeReadBlock(code, *info));
    if (!out) return std::nullopt;
    std::size_t n = std::min<std::size_t>(info->dataSize, kMaxDataBytes);
    return std::vector<std::uint8_t>(out->begin() + kOffsetData, out->begin() + kOffsetData + n);
}

std::vector<std::string> SMCKeyAccess::enumerateKeys() {
    std::vector<std::string> names;
    auto count = readValue("#KEY");
    // A count shorter than four bytes is no count at all.
    if (!count || count->data.size() < 4) return names;
    const auto& d = count->data;
    // The count is big-endian: the bytes 00 00 04 D2 give 1234.
    std::uint32_t n = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) | (std::uint32_t(d[2]) << 8) | d[3];
    // A real SMC has a few thousand keys; a corrupt count must not turn into billions of calls.
    n = std::min(n, kMaxEnumeratedKeys);
    // Each index is a separate call, and a failure skips that index instead of ending the loop, so
    // names may hold fewer than n entries.
    for (std::uint32_t i = 0; i < n; ++i) {
        auto out = callSMC(makeKeyAtIndexBlock(i));
        if (!out) continue;
        if (auto name = keyName(getU32(*out, kOffsetKey))) names.push_back(std::move(*name));
    }
    return names;
}

SMCCallResult SMCKeyAccess::write(std::uint32_t code, const KeyInfo& info, std::span<const std::uint8_t> payload) {
    // The caller gets the raw kernel return and result byte, not an optional, and decides itself
    // what counts as success.
    return callRaw(makeWriteBlock(code, info, payload));
}

}  // namespace vtl

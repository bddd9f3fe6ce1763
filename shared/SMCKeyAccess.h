#pragma once
// Key access to the SMC over its user client: key codes, the 80-byte parameter block, the
// call with its success rule, cached key information, value reads, key enumeration and the
// write command. The app's temperature and fan readers and the fan daemon all go through
// this one holder; each keeps its own connection and key-information cache.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/SMCBlockLayout.h"
#include "platform/SMCService.h"

namespace vtl {

class SMCKeyAccess {
  public:
    struct KeyInfo {
        std::uint32_t dataSize = 0;
        std::uint32_t dataType = 0;
        // Carried into every read and write block of the key, never interpreted.
        std::uint8_t attributes = 0;
        bool operator==(const KeyInfo&) const = default;
    };
    using KeyInfoCache = std::unordered_map<std::uint32_t, KeyInfo>;

    struct Value {
        KeyInfo info;
        std::vector<std::uint8_t> data;
    };

    static constexpr std::uint32_t kSelector = smcblock::kSelector;
    static constexpr std::uint8_t kCommandRead = smcblock::kCommandRead;
    static constexpr std::uint8_t kCommandWrite = smcblock::kCommandWrite;
    static constexpr std::uint8_t kCommandKeyAtIndex = smcblock::kCommandKeyAtIndex;
    static constexpr std::uint8_t kCommandKeyInfo = smcblock::kCommandKeyInfo;

    static constexpr std::size_t kOffsetKey = smcblock::kKey;
    static constexpr std::size_t kOffsetDataSize = smcblock::kSize;
    static constexpr std::size_t kOffsetDataType = smcblock::kType;
    static constexpr std::size_t kOffsetAttributes = smcblock::kAttr;
    static constexpr std::size_t kOffsetResult = smcblock::kResult;
    static constexpr std::size_t kOffsetCommand = smcblock::kCommand;
    static constexpr std::size_t kOffsetIndex = smcblock::kIndex;
    static constexpr std::size_t kOffsetData = smcblock::kData;
    static constexpr std::size_t kMaxDataBytes = smcblock::kMaxData;
    // An output shorter than this carries no result byte worth trusting.
    static constexpr std::size_t kMinOutputSize = 48;

    static constexpr std::uint32_t kMaxEnumeratedKeys = 65536;

    static constexpr std::string_view kKeysEndpoint = "AppleSMCKeysEndpoint";

    // Folds the key's bytes left to right into 32 bits; the first character ends up in the
    // most significant byte ("FNum" is 0x464E756D). A longer name has none (0).
    static constexpr std::uint32_t keyCode(std::string_view key) { return smcblock::code(key); }
    // The four characters of a code, most significant byte first; nothing if any is not ASCII.
    static std::optional<std::string> keyName(std::uint32_t code);

    static void putU32(SMCBlock& block, std::size_t offset, std::uint32_t value) {
        smcblock::putU32(block, offset, value);
    }
    static std::uint32_t getU32(const SMCBlock& block, std::size_t offset) { return smcblock::getU32(block, offset); }

    // Input blocks of the four commands.
    static SMCBlock makeKeyInfoBlock(std::uint32_t code);
    static SMCBlock makeReadBlock(std::uint32_t code, const KeyInfo& info);
    static SMCBlock makeWriteBlock(std::uint32_t code, const KeyInfo& info, std::span<const std::uint8_t> payload);
    static SMCBlock makeKeyAtIndexBlock(std::uint32_t index);

    // Finds the "AppleSMCKeysEndpoint" entry and opens it; null when absent or refused.
    static std::unique_ptr<SMCConnection> openConnection(SMCService& service);
    // A holder over a freshly opened connection; null when opening failed.
    static std::unique_ptr<SMCKeyAccess> open(SMCService& service);

    // Owns the connection and closes it when released.
    explicit SMCKeyAccess(std::unique_ptr<SMCConnection> connection, KeyInfoCache cache = {});
    // Borrows a connection another holder owns; never closes it.
    explicit SMCKeyAccess(SMCConnection& connection, KeyInfoCache cache = {});

    SMCKeyAccess(const SMCKeyAccess&) = delete;
    SMCKeyAccess& operator=(const SMCKeyAccess&) = delete;

    // One structure call; the whole output only when the kernel returned success, at least
    // 48 bytes came back and the SMC's result byte is 0.
    std::optional<SMCBlock> callSMC(const SMCBlock& input);
    // The call's raw outcome, for writers that map kernel returns and result bytes themselves.
    SMCCallResult callRaw(const SMCBlock& input);

    // From the cache, else asked of the SMC and cached on success (failures are not cached).
    std::optional<KeyInfo> readKeyInfo(std::uint32_t code);
    std::optional<Value> readValue(std::string_view key);
    // Nothing, without a read, when the key's type or size differs from an expectation given.
    std::optional<std::vector<std::uint8_t>> readRaw(std::string_view key,
                                                     std::optional<std::uint32_t> expectedType = std::nullopt,
                                                     std::optional<std::size_t> expectedSize = std::nullopt);
    // The names of all keys by index ("#KEY" gives the count); failed or non-ASCII indices
    // are skipped.
    std::vector<std::string> enumerateKeys();
    // The write command with the key's information; at most 32 payload bytes are sent.
    SMCCallResult write(std::uint32_t code, const KeyInfo& info, std::span<const std::uint8_t> payload);

    const KeyInfoCache& keyInfoCache() const { return cache_; }
    // For a borrower that works on this holder's cache and hands it back.
    KeyInfoCache& mutableKeyInfoCache() { return cache_; }
    KeyInfoCache takeKeyInfoCache() { return std::move(cache_); }
    bool ownsConnection() const { return owned_ != nullptr; }
    SMCConnection& connection() { return *connection_; }

  private:
    std::unique_ptr<SMCConnection> owned_;
    SMCConnection* connection_;
    KeyInfoCache cache_;
};

}  // namespace vtl

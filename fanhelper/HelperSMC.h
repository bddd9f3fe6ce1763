#pragma once
// The helper's access to the SMC user client: reads, and the byte and speed writes that
// report a failure as an SMCError. Used on the service's queue only (or by the probe alone).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SMCService.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {

class HelperSMC {
  public:
    using KeyInfo = SMCKeyAccess::KeyInfo;

    struct SMCError {
        enum class Kind { callFailed, resultError, notOpen, keyMissing };
        Kind kind = Kind::notOpen;
        std::int32_t kernelReturn = 0;  // callFailed
        std::uint8_t resultByte = 0;    // resultError

        static SMCError callFailed(std::int32_t kr) { return {Kind::callFailed, kr, 0}; }
        static SMCError resultError(std::uint8_t b) { return {Kind::resultError, 0, b}; }
        static SMCError notOpen() { return {Kind::notOpen, 0, 0}; }
        static SMCError keyMissing() { return {Kind::keyMissing, 0, 0}; }
        // "callFailed(-536870207)", "resultError(132)", "notOpen", "keyMissing".
        std::string text() const;
        // The key is missing or not writable: there is no control there that could be forced.
        bool meansNoControl() const {
            constexpr std::uint8_t keyNotFound = 0x84, notWritable = 0x85;
            return kind == Kind::keyMissing ||
                   (kind == Kind::resultError && (resultByte == keyNotFound || resultByte == notWritable));
        }
        bool operator==(const SMCError&) const = default;
    };
    // Nothing on success, else why the write failed.
    using WriteOutcome = std::optional<SMCError>;

    // `service` may be null: a machine without the driver, which never opens.
    explicit HelperSMC(SMCService* service) : service_(service) {}

    // Opens the "AppleSMCKeysEndpoint" connection once; notOpen when it cannot be opened.
    WriteOutcome open();
    bool isOpen() const { return access_ != nullptr; }
    // Closes the connection (the probe does so before it exits).
    void close() { access_.reset(); }

    // Up to the key's size (at most 32) of value bytes; nothing when not open or unreadable.
    std::optional<std::vector<std::uint8_t>> readRaw(std::string_view key);
    std::optional<std::uint8_t> readByte(std::string_view key);
    std::optional<KeyInfo> keyInfo(std::uint32_t code);
    // The key's value decoded by its type and size; nothing when unreadable or undecodable.
    std::optional<double> readNumber(std::string_view key);
    // "FNum"'s first byte, 0 when unreadable.
    int fanCount();

    WriteOutcome writeByte(std::string_view key, std::uint8_t value);
    WriteOutcome writeRPM(std::string_view key, double rpm);

  private:
    WriteOutcome write(std::uint32_t code, const KeyInfo& info, const std::vector<std::uint8_t>& payload);

    SMCService* service_;
    std::unique_ptr<SMCKeyAccess> access_;
};

}  // namespace vtl

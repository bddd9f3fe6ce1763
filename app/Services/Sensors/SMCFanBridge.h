#pragma once
// The fan monitor's read-only SMC connection: fan count and per-fan speeds, decoded by type.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SMCValueCoding.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {

class SMCFanBridge {
  public:
    using KeyInfo = SMCKeyAccess::KeyInfo;
    static constexpr std::uint32_t typeFLT = SMCValueCoding::typeFLT;
    static constexpr std::uint32_t typeUI8 = SMCValueCoding::typeUI8;
    static constexpr std::uint32_t typeUI16 = SMCValueCoding::typeUI16;
    static constexpr std::uint32_t typeFPE2 = SMCValueCoding::typeFPE2;
    static constexpr std::uint32_t typeFP2E = SMCValueCoding::typeFP2E;
    static constexpr std::uint32_t typeSP78 = SMCValueCoding::typeSP78;
    // Speeds at or above this are not believed.
    static constexpr double kMaxValidRPM = 12000.0;

    // Null when the SMC cannot be opened.
    static std::unique_ptr<SMCFanBridge> open(SMCService& service);
    explicit SMCFanBridge(std::unique_ptr<SMCConnection> connection);

    std::optional<std::vector<std::uint8_t>> readRaw(std::string_view key,
                                                     std::optional<std::uint32_t> expectedType = std::nullopt,
                                                     std::optional<std::size_t> expectedSize = std::nullopt) {
        return access_.readRaw(key, expectedType, expectedSize);
    }
    std::optional<KeyInfo> readKeyInfo(std::string_view key) { return access_.readKeyInfo(SMCKeyAccess::keyCode(key)); }
    // The valid speed of the fan's key with this suffix (SMCFanKeys), rounded half away from zero.
    std::optional<int> readRPM(int index, std::string_view suffix);
    // The valid speed of one key, whatever its name.
    std::optional<int> readKeyRPM(const std::string& key);

    static std::optional<double> decodeNumeric(std::span<const std::uint8_t> data, std::uint32_t type,
                                               std::size_t size) {
        return SMCValueCoding::decodeNumeric(data, type, size);
    }
    // A decoded value as a speed: 0 <= v < 12000, else nothing.
    static std::optional<int> validRPM(std::optional<double> v);

  private:
    SMCKeyAccess access_;
};

}  // namespace vtl

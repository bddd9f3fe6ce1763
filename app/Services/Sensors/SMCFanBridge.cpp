/*
 * Opens its own SMC connection and turns fan keys into speeds. readRPM builds the key name, and
 * readKeyRPM fetches that key's type information and raw bytes and decodes them by type. validRPM
 * then checks and rounds the value.
 */
#include "Services/Sensors/SMCFanBridge.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/SMCFanKeys.h"

namespace vtl {

std::unique_ptr<SMCFanBridge> SMCFanBridge::open(SMCService& service) {
    auto connection = SMCKeyAccess::openConnection(service);
    if (!connection) return nullptr;
    return std::make_unique<SMCFanBridge>(std::move(connection));
}

SMCFanBridge::SMCFanBridge(std::unique_ptr<SMCConnection> connection) : access_(std::move(connection)) {}

std::optional<int> SMCFanBridge::validRPM(std::optional<double> v) {
    // NaN fails both comparisons and is rejected too; for example, 2400.5 becomes 2401, while
    // 12000 and -1 give nothing.
    if (!v || !(*v >= 0 && *v < kMaxValidRPM)) return std::nullopt;
    return static_cast<int>(std::round(*v));  // std::round goes half away from zero
}

std::optional<int> SMCFanBridge::readKeyRPM(const std::string& key) {
    // The key's type and size drive decoding; without them nothing is read.
    auto info = readKeyInfo(key);
    if (!info) return std::nullopt;
    auto bytes = access_.readRaw(key);
    if (!bytes) return std::nullopt;
    return validRPM(decodeNumeric(*bytes, info->dataType, info->dataSize));
}

std::optional<int> SMCFanBridge::readRPM(int index, std::string_view suffix) {
    auto key = smcfan::key(index, suffix);
    // An index or suffix that smcfan::key cannot turn into a name gives nothing, without touching
    // the SMC.
    if (!key) return std::nullopt;
    return readKeyRPM(*key);
}

}  // namespace vtl

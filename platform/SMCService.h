#pragma once
// The SMC's kernel user client as the readers and writers see it: services found by their
// registry name, opened into a connection, and one structure call per request that exchanges
// an 80-byte parameter block. What the block means is the business of shared/SMCKeyAccess.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

inline constexpr std::size_t kSMCBlockSize = 80;
using SMCBlock = std::array<std::uint8_t, kSMCBlockSize>;

// Kernel return codes of the structure call (signed 32-bit, as the kernel gives them).
inline constexpr std::int32_t kSMCReturnSuccess = 0;
inline constexpr std::int32_t kSMCReturnError = -536870212;          // 0xE00002BC
inline constexpr std::int32_t kSMCReturnNotPrivileged = -536870207;  // 0xE00002C1
inline constexpr std::int32_t kSMCReturnBadArgument = -536870206;    // 0xE00002C2
inline constexpr std::int32_t kSMCReturnUnsupported = -536870201;    // 0xE00002C7

struct SMCCallResult {
    std::int32_t kernelReturn = kSMCReturnError;
    SMCBlock output{};
    // How many output bytes the call filled in (at most 80).
    std::size_t outputSize = 0;
};

// One open connection to the user client; destroying it closes the connection.
class SMCConnection {
  public:
    virtual ~SMCConnection() = default;
    virtual SMCCallResult callStruct(std::uint32_t selector, const SMCBlock& input) = 0;
};

// The driver's services. Implementations are safe to use from several threads; each
// connection is used from one thread at a time.
class SMCService {
  public:
    virtual ~SMCService() = default;
    // Registry names of the driver's service entries, in registry order (empty when the
    // driver is absent).
    virtual std::vector<std::string> serviceNames() const = 0;
    // Opens the entry of that name for this process; null when it cannot be opened.
    virtual std::unique_ptr<SMCConnection> open(std::string_view serviceName) = 0;
};

}  // namespace vtl

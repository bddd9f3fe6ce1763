#pragma once
// The user client's side of the 80-byte block for an SMC that is emulated from a table of
// keys (the simulated Mac's and the one over hwmon). The selector, the command byte, the
// key-at-index and key-info commands and the block's framing are answered here, the same
// for every such backend; what a key holds and what a write does are the backend's.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/SMCService.h"

namespace vtl {

class SMCKeyTable {
  public:
    // Result bytes of the emulated SMC.
    static constexpr std::uint8_t kResultError = 0x82;
    static constexpr std::uint8_t kResultKeyNotFound = 0x84;
    static constexpr std::uint8_t kResultNotWritable = 0x85;
    static constexpr std::uint8_t kResultBadArgument = 0x89;

    struct KeyInfo {
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        std::uint8_t attributes = 0x80;
    };
    // A key's information, or (result non-zero) why the key cannot be used.
    struct Lookup {
        std::uint8_t result = 0;
        KeyInfo info;
    };
    // A refused call (kernelReturn) carries no block; otherwise the result byte.
    struct WriteAnswer {
        std::int32_t kernelReturn = kSMCReturnSuccess;
        std::uint8_t result = 0;
    };

    // One structure call.
    SMCCallResult answer(std::uint32_t selector, const SMCBlock& input);

  protected:
    ~SMCKeyTable() = default;

    // Whether a write block declares the key's own size and type.
    static bool declaresKey(const SMCBlock& input, const KeyInfo& info);

    // The code of the key at `index` in listing order; nothing where there is none.
    virtual std::optional<std::uint32_t> keyAt(std::uint32_t index) = 0;
    virtual Lookup find(std::uint32_t key) = 0;
    // The key's value bytes; nothing when it cannot be read right now.
    virtual std::optional<std::vector<std::uint8_t>> read(std::uint32_t key) = 0;
    virtual WriteAnswer write(std::uint32_t key, const KeyInfo& info, const SMCBlock& input) = 0;
};

}  // namespace vtl

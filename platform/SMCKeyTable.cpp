/*
 * Answers one structure call of the emulated SMC. It checks the selector, echoes the key and
 * command into the output block, then hands the command to the backend's keyAt, find, read or
 * write. A wrong selector fails at the kernel level. Other problems succeed at the kernel level
 * and carry a result byte in the block.
 */
#include "platform/SMCKeyTable.h"

#include <algorithm>

#include "platform/SMCBlockLayout.h"

namespace vtl {

using namespace smcblock;

bool SMCKeyTable::declaresKey(const SMCBlock& input, const KeyInfo& info) {
    // Both fields are read as native 32-bit words at their block offsets.
    return getU32(input, kSize) == info.size && getU32(input, kType) == info.type;
}

SMCCallResult SMCKeyTable::answer(std::uint32_t selector, const SMCBlock& in) {
    SMCCallResult r;
    if (selector != kSelector) {
        r.kernelReturn = kSMCReturnBadArgument;
        return r;
    }
    r.kernelReturn = kSMCReturnSuccess;
    r.outputSize = kSMCBlockSize;
    SMCBlock& out = r.output;
    const std::uint32_t key = getU32(in, kKey);
    const std::uint8_t command = in[kCommand];
    out[kCommand] = command;
    putU32(out, kKey, key);

    // Key-at-index needs no lookup: the input key is ignored and replaced by the found one.
    if (command == kCommandKeyAtIndex) {
        auto found = keyAt(getU32(in, kIndex));
        if (!found) {
            out[kResult] = kResultKeyNotFound;
            return r;
        }
        putU32(out, kKey, *found);
        return r;
    }

    // Every other command, unknown ones included, needs the key to exist; a non-zero lookup result
    // is passed on as is.
    const Lookup k = find(key);
    if (k.result != 0) {
        out[kResult] = k.result;
        return r;
    }
    switch (command) {
        case kCommandKeyInfo:
            putU32(out, kSize, k.info.size);
            putU32(out, kType, k.info.type);
            out[kAttr] = k.info.attributes;
            return r;
        case kCommandRead: {
            auto bytes = read(key);
            if (!bytes) {
                out[kResult] = kResultError;
                return r;
            }
            // The copy is capped at the block's data room and at the declared size. For example, 8
            // bytes read for a 4-byte key copy 4, and the rest of the data stays zero.
            std::size_t n = std::min<std::size_t>({bytes->size(), kMaxData, k.info.size});
            std::copy_n(bytes->begin(), n, out.begin() + kData);
            return r;
        }
        case kCommandWrite: {
            const WriteAnswer w = write(key, k.info, in);
            if (w.kernelReturn != kSMCReturnSuccess) {
                r.kernelReturn = w.kernelReturn;
                // A zero size marks a refused write as carrying no block.
                r.outputSize = 0;
                return r;
            }
            out[kResult] = w.result;
            return r;
        }
        default: out[kResult] = kResultBadArgument; return r;
    }
}

}  // namespace vtl

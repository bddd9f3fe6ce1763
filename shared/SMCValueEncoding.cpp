#include "shared/SMCValueEncoding.h"

namespace vtl::SMCValueCoding {

std::optional<std::vector<std::uint8_t>> encodeNumeric(double value, std::uint32_t type, std::size_t size) {
    // The least declared size each writable type needs; "fpe2"/"fp2e" are taken at any size.
    std::size_t needed;
    if (type == typeFLT)
        needed = 4;
    else if (type == typeUI16 || type == typeSP78)
        needed = 2;
    else if (type == typeUI8)
        needed = 1;
    else if (type == typeFPE2 || type == typeFP2E)
        needed = 0;
    else
        return std::nullopt;
    if (size < needed) return std::nullopt;
    return encodeValue(value >= 0 ? value : 0.0, type);
}

}  // namespace vtl::SMCValueCoding

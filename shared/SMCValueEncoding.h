#pragma once
// How the app's direct fan writer and the fan helper turn a number into a key's value bytes:
// the SMC's own coding, for the types a writer may send, never below zero.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/SMCValueCoding.h"

namespace vtl::SMCValueCoding {

// Negative values and NaN count as 0; integer rows saturate at their maximum and round halves
// away from zero; "flt " keeps infinity. Nothing for a type outside the table or a key too
// small for its type. The result's length depends only on the type.
std::optional<std::vector<std::uint8_t>> encodeNumeric(double value, std::uint32_t type, std::size_t size);

}  // namespace vtl::SMCValueCoding

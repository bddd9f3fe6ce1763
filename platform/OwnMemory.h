#pragma once
#include <cstdint>
#include <optional>

namespace vtl {

// Asks the memory allocator to give this process's free heap back to the system; the bytes by
// which the resident size shrank meanwhile (0 when it did not shrink).
std::uint64_t relieveOwnMemory();

// This process's resident size in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> ownResidentBytes();

}  // namespace vtl

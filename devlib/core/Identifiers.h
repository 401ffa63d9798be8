// Random identifiers and string hashes.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// A 32-bit random number from the process-wide generator. Safe from any thread.
std::uint32_t randomNumber32();

// An id in 1000000000..4294967295 (module client and channel ids).
std::uint32_t generateUniqueId();

// lo + a random offset in 0..hi-lo when lo < hi, else 0.
std::uint32_t randomNumberInRange(std::uint32_t lo, std::uint32_t hi);

// Hash of a text's bytes. Kind 0 is a stored format (it gives LogDB row ids) and
// must never change; kinds outside 0..2 count as 0.
std::int32_t stringHash(const char* text, int kind = 0);
std::int32_t stringHash(const std::string& text, int kind = 0);

}  // namespace vesk

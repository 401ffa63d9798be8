#include "devlib/core/Identifiers.h"

#include "platform/LocalTime.h"
#include "platform/ProcessPath.h"

#include <mutex>
#include <random>
#include <string_view>

namespace vesk {

namespace {

// The generator's state. Its own engine (not the C library's rand) so that other
// code that seeds rand cannot disturb the ids.
struct RandomState {
    std::mutex mutex;
    bool seeded = false;
    platform::ProcessId seededBy = 0;  // a forked child seeds again
    std::minstd_rand engine;
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    std::uint16_t c = 0;
};

RandomState& randomState() {
    static RandomState state;
    return state;
}

// Mixes the process id into the time seed so that two processes started in the
// same millisecond draw different ids.
std::uint32_t makeSeed() {
    const auto ms = static_cast<std::uint32_t>(platform::localEpochMilliseconds());
    const auto pid = static_cast<std::uint32_t>(platform::currentProcessId());
    return ms ^ (pid * 2654435761u) ^ (pid << 16);
}

std::uint32_t hashKind0(std::string_view text) {
    std::uint32_t h = 0;
    std::uint32_t a = 63689;
    for (unsigned char ch : text) {
        h = h * a + ch;
        a *= 378551;
    }
    return h;
}

std::uint32_t hashKind1(std::string_view text) {
    std::uint32_t h = 0;
    for (unsigned char ch : text)
        h = ch + h * 1664525u + 1013904223u;
    return h;
}

std::uint32_t hashKind2(std::string_view text) {
    std::uint32_t h = 0;
    for (unsigned char ch : text) {
        const std::uint32_t t = h + ch;
        h = t - ((t << 13) | (t >> 19));
    }
    return h;
}

std::int32_t hashOf(std::string_view text, int kind) {
    std::uint32_t h = 0;
    switch (kind) {
        case 1:
            h = hashKind1(text);
            break;
        case 2:
            h = hashKind2(text);
            break;
        default:
            h = hashKind0(text);
            break;
    }
    return static_cast<std::int32_t>(h);
}

}  // namespace

std::uint32_t randomNumber32() {
    RandomState& s = randomState();
    std::lock_guard lock(s.mutex);
    // A child forked after the parent drew inherits the parent's state; without
    // a seed of its own it would draw the parent's next ids.
    const platform::ProcessId pid = platform::currentProcessId();
    if (!s.seeded || s.seededBy != pid) {
        s.engine.seed(makeSeed());
        s.seeded = true;
        s.seededBy = pid;
    }
    auto draw = [&s] { return static_cast<std::uint16_t>(s.engine()); };
    s.a = static_cast<std::uint16_t>(s.a - draw());
    s.b = static_cast<std::uint16_t>(s.a - draw());
    s.c = static_cast<std::uint16_t>(s.a - draw());
    return (std::uint32_t{s.a} % 256u) << 24 | (std::uint32_t{s.b} % 4096u) << 12 |
           (std::uint32_t{s.c} % 4096u);
}

std::uint32_t generateUniqueId() {
    return 1000000000u + randomNumber32() % 3294967296u;
}

std::uint32_t randomNumberInRange(std::uint32_t lo, std::uint32_t hi) {
    if (lo >= hi)
        return 0;
    const std::uint64_t span = std::uint64_t{hi} - lo + 1;
    return lo + static_cast<std::uint32_t>(randomNumber32() % span);
}

std::int32_t stringHash(const char* text, int kind) {
    return text ? hashOf(text, kind) : 0;
}

std::int32_t stringHash(const std::string& text, int kind) {
    return hashOf(text, kind);
}

}  // namespace vesk

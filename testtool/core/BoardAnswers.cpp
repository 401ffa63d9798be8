/*
 * Turns raw serial bytes into typed answers in two steps. AnswerCollector gathers bytes over one
 * or more take() calls until its wanted count is reached, and stateless decoders then judge the
 * buffer. Framed decoders report a refusal as a default-constructed answer, the watchdog one as
 * -1.
 */
#include "testtool/core/BoardAnswers.h"

namespace vesk::testtool {

namespace {

constexpr std::uint8_t Stx = 0x02;
constexpr std::uint8_t Etx = 0x03;

// A digit of the switcher's input count: '0'..'?' stand for 0..15.
int countDigit(std::uint8_t c) {
    return c >= '0' && c <= '?' ? c - '0' : -1;
}

}  // namespace

std::size_t AnswerCollector::take(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    for (const std::uint8_t b : bytes) {
        if (complete())
            break;
        ++used;
        // Only an empty buffer looks for Stx; a later 0x02 is kept as data. Skipped bytes still
        // count as used.
        if (m_framed && m_bytes.empty() && b != Stx)
            continue;
        m_bytes.push_back(b);
    }
    return used;
}

DiAnswer decodeDiAnswer(std::span<const std::uint8_t> framed) {
    if (framed.size() != 4 || framed[0] != Stx)
        return {};
    // Must precede the Etx check, as this form may end in any byte: 02 05 F3 00 gives EightInputs
    // with word 5.
    if ((framed[2] & 0xF0) == 0xF0)
        return {DiAnswer::Kind::EightInputs, framed[1]};
    if (framed[3] != Etx)
        return {};
    return {DiAnswer::Kind::Word, static_cast<std::uint16_t>(framed[1] | framed[2] << 8)};
}

SwitcherAnswer decodeSwitcherAnswer(std::span<const std::uint8_t> framed, int type) {
    if (framed.size() != 10 || framed[0] != Stx || (type != 1 && type != 4))
        return {};
    const int low = countDigit(framed[1]);
    const int high = countDigit(framed[2]);
    if (low < 0 || high < 0)
        return {};
    // Digits '3' '1' give 3 + 16 = 19 inputs, so code 119 or 419.
    const int inputs = low + 16 * high;
    if (inputs < 1 || inputs > 99)
        return {};
    if (type == 1)
        return {100 + inputs, false};
    return {400 + inputs, framed[5] != '2'};
}

std::size_t wdAnswerBytes(int count) {
    return count >= 1 && count <= 5 ? static_cast<std::size_t>(count == 5 ? 4 : count) : 0;
}

int decodeWdAnswer(std::span<const std::uint8_t> received, int count) {
    const std::size_t wanted = wdAnswerBytes(count);
    if (wanted == 0 || received.empty())
        return -1;
    return count == 4 && received.size() >= wanted ? received[1] : received[0];
}

}  // namespace vesk::testtool

// Answers of the boards on COM ports, decoded from the bytes actually received.
//
// Every decoder takes exactly the bytes that came; the framed answers (DI boards, switchers)
// are refused when shorter than their frame or without the frame's bytes, the watchdog/DI
// board's one-byte answers are read as the board's peers read them. Nothing is read past the
// bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::testtool {

// Collects an answer of `wanted` bytes; a framed one starts at its 0x02, and bytes before it
// are dropped.
class AnswerCollector {
public:
    AnswerCollector(std::size_t wanted, bool framed) : m_wanted(wanted), m_framed(framed) {}

    // Takes received bytes up to the end of the answer; returns how many were used.
    std::size_t take(std::span<const std::uint8_t> bytes);
    bool complete() const { return m_bytes.size() == m_wanted; }
    std::size_t missing() const { return m_wanted - m_bytes.size(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::size_t m_wanted;
    bool m_framed;
    std::vector<std::uint8_t> m_bytes;
};

// A DI board's answer to a link/group command: 02 b1 b2 03 with the 16-bit input word
// b1 + 256 x b2 (bit k = input k + 1, 1 = open); or, from a link of eight inputs, 02 b1 Fx
// and any fourth byte, with the eight inputs in b1.
struct DiAnswer {
    enum class Kind { None, Word, EightInputs };
    Kind kind = Kind::None;
    std::uint16_t word = 0;  // EightInputs: only bits 0..7 are inputs, the rest is zero

    bool answered() const { return kind != Kind::None; }
    bool operator==(const DiAnswer&) const = default;
};
// `framed` is what AnswerCollector(4, true) collected.
DiAnswer decodeDiAnswer(std::span<const std::uint8_t> framed);

// A COM switcher's answer: 10 bytes from 0x02. Type 4 (Vantor, asked with 0x5A): byte 5 '2'
// marks the current model, any other the older one; type 1 (asked with FF 02 30 30 03).
// The input count is (byte 1 - '0') + 16 x (byte 2 - '0'); digits outside '0'..'?' or a
// count outside 1..99 are refused, as is an answer without its ten bytes.
struct SwitcherAnswer {
    std::int32_t code = 0;  // 400 + inputs or 100 + inputs; 0 = no switcher
    bool olderModel = false;

    bool operator==(const SwitcherAnswer&) const = default;
};
SwitcherAnswer decodeSwitcherAnswer(std::span<const std::uint8_t> framed, int type);

// The watchdog/DI board's answer to a one-byte command read with a count (1..5), from the
// bytes that came (at most wdAnswerBytes(count) of them are looked at): -1 when none came or
// the count is outside 1..5; the second byte when the count is 4 and four bytes came;
// otherwise the first byte, also of a short answer.
int decodeWdAnswer(std::span<const std::uint8_t> received, int count);

// Bytes ReadPortWD waits for with a count: 4 at most.
std::size_t wdAnswerBytes(int count);

}  // namespace vesk::testtool

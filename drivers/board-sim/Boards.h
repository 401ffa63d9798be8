// The boards that answer on COM ports, as the board simulator plays them.
//
// A board takes the bytes the port layer sends, one at a time, and answers a complete
// command only while the port runs at the board's speed:
// - DI board (19200 baud): command 0x40 | (link << 2) | bits; a present link answers
//   02 lo hi 03 with its input word (a link of nine inputs puts the command's two bits, its
//   relay outputs, into bits 9..10); a link of eight inputs answers 02 inputs F0 03;
// - watchdog/DI board (19200 baud): 'v' -> 'p'; 'p' -> 'p' inputs 00 03; 'q', 'r' echoed
//   while the watchdog works; 's' echoed when the reset test starts;
// - Vantor switcher (19200 baud): 5A -> 02, count digits (low, high), '0', '0', model ('2'
//   the current one, '1' the older), '0', '0', '0', 03;
// - COM switcher of type 1 (9600 baud): FF 02 30 30 03 -> the same ten bytes without a model.
// Count digits are '0' + (count mod 16) and '0' + (count / 16).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vesk::boardsim {

using Bytes = std::vector<std::uint8_t>;

// How one answer is spoiled.
struct Fault {
    // Vanish: the first half of the answer, then the board's terminal closes for good (its
    // device unplugged).
    enum class Kind { None, Silence, Short, Garbage, Drop, Prefix, Suffix, Delay, Vanish };
    Kind kind = Kind::None;
    int delayMs = 0;
};

// The answer as the port receives it.
Bytes spoil(const Bytes& answer, const Fault& fault);

// Inputs of a DI link; successive answers take successive values, the last one stays.
struct DiLink {
    int size = 0;  // 8, 9 or 11; 0 = no link
    std::deque<std::uint16_t> inputs{0};
};

struct BoardSpec {
    enum class Kind { Di, Watchdog, Vantor, ComSwitcher };
    std::string name;
    Kind kind = Kind::Di;
    DiLink links[4];
    std::uint8_t wdInputs = 0;
    bool watchdogWorks = true;
    bool resetTest = true;
    int switcherInputs = 16;
    bool olderModel = false;
    std::deque<Fault> faults;  // for successive answers
};

std::uint32_t boardBaud(BoardSpec::Kind kind);

class Board {
public:
    explicit Board(BoardSpec spec) : m_spec(std::move(spec)) {}

    const BoardSpec& spec() const { return m_spec; }
    // Takes one byte the port sent at `baud`; the answer when it completed a command the
    // board answers (before any fault).
    std::optional<Bytes> receive(std::uint8_t byte, std::optional<std::uint32_t> baud);
    // The fault for the next answer.
    Fault nextFault();

private:
    std::optional<Bytes> answer(std::uint8_t byte);
    std::uint16_t takeInputs(DiLink& link);

    BoardSpec m_spec;
    Bytes m_recent;  // the last bytes, for the five-byte question of a type-1 switcher
};

}  // namespace vesk::boardsim

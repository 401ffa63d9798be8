/*
 * Plays the board side of the serial line: bytes go in one at a time through receive, which checks
 * the line speed and hands them to answer, and a completed command comes back as the whole,
 * unspoiled reply. The caller then takes one entry from nextFault and applies it with spoil, so
 * answering and damaging stay separate steps. The board's own copy of its spec is also its state:
 * the fault list and the link inputs are used up from the front as answers are made.
 */
#include "drivers/board-sim/Boards.h"

#include <algorithm>

namespace vesk::boardsim {

namespace {

// The low digit goes first: 24 gives '8' '1'. A remainder above 9 runs past '9' in the character
// table, so 31 gives '?' '1'.
Bytes countDigits(int count) {
    return {static_cast<std::uint8_t>('0' + count % 16),
            static_cast<std::uint8_t>('0' + count / 16)};
}

Bytes word(std::uint16_t value) {
    return {0x02, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8),
            0x03};
}

}  // namespace

// Delay returns the answer untouched; the caller has to apply delayMs itself.
Bytes spoil(const Bytes& answer, const Fault& fault) {
    switch (fault.kind) {
        case Fault::Kind::Silence:
            return {};
        case Fault::Kind::Short:
            // An empty answer has no last byte to cut, so its end stays put.
            return Bytes(answer.begin(), answer.end() - (answer.empty() ? 0 : 1));
        case Fault::Kind::Garbage: {
            Bytes junk(answer.size());
            for (std::size_t i = 0; i < junk.size(); ++i)
                junk[i] = i % 2 == 0 ? 0x55 : 0xAA;
            return junk;
        }
        case Fault::Kind::Drop: {
            Bytes cut = answer;
            // Takes out the byte at index size / 2: 02 10 20 03 loses 20.
            if (!cut.empty())
                cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2));
            return cut;
        }
        case Fault::Kind::Prefix: {
            Bytes longer = {0x11, 0x7F, 0x13};
            longer.insert(longer.end(), answer.begin(), answer.end());
            return longer;
        }
        case Fault::Kind::Vanish:
            return Bytes(answer.begin(),
                         answer.begin() + static_cast<std::ptrdiff_t>(answer.size() / 2));
        case Fault::Kind::Suffix: {
            Bytes longer = answer;
            longer.insert(longer.end(), {0x13, 0x7F});
            return longer;
        }
        case Fault::Kind::None:
        case Fault::Kind::Delay:
            return answer;
    }
    return answer;
}

std::uint32_t boardBaud(BoardSpec::Kind kind) {
    return kind == BoardSpec::Kind::ComSwitcher ? 9600 : 19200;
}

std::optional<Bytes> Board::receive(std::uint8_t byte, std::optional<std::uint32_t> baud) {
    m_recent.push_back(byte);
    // Five bytes is the length of the ComSwitcher question, which answer compares with the whole
    // window.
    if (m_recent.size() > 5)
        m_recent.erase(m_recent.begin());
    // At another speed the board sees nothing it understands.
    if (baud != boardBaud(m_spec.kind))
        return std::nullopt;
    return answer(byte);
}

Fault Board::nextFault() {
    if (m_spec.faults.empty())
        return {};
    const Fault f = m_spec.faults.front();
    m_spec.faults.pop_front();
    return f;
}

// Needs at least one value in the deque. With 0F, 1F the first call returns 0F and each later one
// 1F.
std::uint16_t Board::takeInputs(DiLink& link) {
    const std::uint16_t value = link.inputs.front();
    if (link.inputs.size() > 1)
        link.inputs.pop_front();
    return value;
}

std::optional<Bytes> Board::answer(std::uint8_t byte) {
    switch (m_spec.kind) {
        case BoardSpec::Kind::Di: {
            // Only 0x40..0x4F are commands. 0x49 asks link 2 with bits 1; the two-bit mask keeps
            // the index within the four links.
            if ((byte & 0xF0) != 0x40)
                return std::nullopt;
            DiLink& link = m_spec.links[(byte >> 2) & 0x03];
            const int bits = byte & 0x03;
            switch (link.size) {
                case 8:
                    return Bytes{0x02, static_cast<std::uint8_t>(takeInputs(link) & 0xFF), 0xF0,
                                 0x03};
                case 9:
                    // Input 0x1F with bits 3 gives 0x1F | 0x600 = 0x61F, sent as 02 1F 06 03.
                    return word(static_cast<std::uint16_t>((takeInputs(link) & 0x1FF) | bits << 9));
                case 11:
                    return word(takeInputs(link) & 0x7FF);
                default:
                    return std::nullopt;
            }
        }
        case BoardSpec::Kind::Watchdog:
            switch (byte) {
                case 'v':
                    return Bytes{'p'};
                case 'p':
                    return Bytes{'p', m_spec.wdInputs, 0x00, 0x03};
                case 'q':
                case 'r':
                    if (m_spec.watchdogWorks)
                        return Bytes{byte};
                    return std::nullopt;
                case 's':
                    if (m_spec.resetTest)
                        return Bytes{'s'};
                    return std::nullopt;
                default:
                    return std::nullopt;
            }
        case BoardSpec::Kind::Vantor: {
            if (byte != 0x5A)
                return std::nullopt;
            Bytes a = {0x02};
            const Bytes digits = countDigits(m_spec.switcherInputs);
            a.insert(a.end(), digits.begin(), digits.end());
            a.insert(a.end(), {'0', '0', static_cast<std::uint8_t>(m_spec.olderModel ? '1' : '2'),
                               '0', '0', '0', 0x03});
            return a;
        }
        case BoardSpec::Kind::ComSwitcher: {
            // m_recent already holds the current byte, so this matches on the closing 03.
            if (m_recent != Bytes{0xFF, 0x02, 0x30, 0x30, 0x03})
                return std::nullopt;
            m_recent.clear();
            Bytes a = {0x02};
            const Bytes digits = countDigits(m_spec.switcherInputs);
            a.insert(a.end(), digits.begin(), digits.end());
            a.insert(a.end(), {'0', '0', '0', '0', '0', '0', 0x03});
            return a;
        }
    }
    return std::nullopt;
}

}  // namespace vesk::boardsim

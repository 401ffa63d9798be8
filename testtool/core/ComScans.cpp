/*
 * Probes serial ports one after another and recognises attached boards by how they answer a test
 * command. The scans follow one pattern: open a port by its 0-based index, send a command, keep
 * the answer in a local, close the port and only then judge the answer. ReadComs and ReadComsDIB
 * record COM numbers counted from 1, while ReadComWD returns the 0-based index.
 */
#include "testtool/core/ComScans.h"

#include <array>

namespace vesk::testtool {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds CommandPause{50};

}  // namespace

int ReadComs(ComPort& port, ScreenCopies& screen, int firstSlot, const StatusText& status,
             Reporter& reporter) {
    int slot = firstSlot;
    int found = 0;
    for (int n = 1; n <= 16; ++n) {
        status("        Поиск коммутатора на Com" + std::to_string(n));
        SwitcherAnswer answer;
        if (port.ResetPort(n - 1, 4) && port.WritePort(4))
            answer = port.ReadSwitcherAnswer(4);
        if (answer.olderModel)
            reporter.show({"Предупреждение", "Обнаружен коммутатор Vantor старого типа",
                           MessageIcon::Warning, MessageButtons::Ok, true});
        // The second probe reopens the same port at the other speed, and only when the first one
        // left the code at 0.
        if (answer.code == 0 && port.ResetPort(n - 1, 1) && port.WritePort(1))
            answer = port.ReadSwitcherAnswer(1);
        port.ClosePort();
        // With firstSlot 4 and six slots, only slots 4 and 5 can be filled and 6 is returned.
        // Later ports are still probed and reported.
        if (answer.code > 0 && found < 4 && slot >= 0 && slot < SwitcherCount) {
            screen.ScrSwitcherType[slot] = answer.code;
            screen.ScrSwitcherPort[slot] = n;
            ++slot;
            ++found;
        }
        status("        Hа Com" + std::to_string(n) +
               (answer.code > 0 ? "  обнаружен коммутатор " + std::to_string(answer.code)
                                : std::string("  коммутатор не обнаружен")));
    }
    return slot;
}

bool ReadComsDIB(ComPort& port, ScreenCopies& screen, const StatusText& status, Clock& clock) {
    int entry = 0;
    for (int n = 1; n <= 8 && entry < DIBoardCount; ++n) {
        status("        Поиск Платы Цифровых Входов  на Сом" + std::to_string(n));
        if (!port.ResetPort(n - 1, 4))
            continue;
        std::array<std::uint8_t, 4> sizes{};
        int links = 0;
        for (int link = 0; link < 4; ++link) {
            bool answeredAll = true;
            bool echoed = true;
            bool eightInputs = false;
            for (int group = 0; group < 4 && answeredAll; ++group) {
                // Bits 2..3 carry the link and bits 0..1 the group: link 2, group 3 gives 0x40 |
                // 0x08 | 0x03 = 0x4B.
                port.WritePort(0x40 | ((link << 2) & 0x0C) | group);
                clock.sleepFor(CommandPause);
                const DiAnswer answer = port.ReadPort5();
                answeredAll = answer.answered();
                if (answer.kind == DiAnswer::Kind::EightInputs)
                    eightInputs = true;
                else if (((answer.word >> 9) & 0x03) != group)
                    echoed = false;
            }
            if (!answeredAll)
                continue;
            // One eight-input answer decides for size 8, whatever the other groups echoed. A link
            // that missed an answer was skipped above and keeps size 0.
            sizes[link] = eightInputs ? 8 : echoed ? 9 : 11;
            ++links;
        }
        port.ClosePort();
        if (links == 0)
            continue;
        // Sizes stay at their link's position: links 0 and 2 on COM3 with sizes 9 and 11 give 3,
        // 2, 9, 0, 11, 0.
        DIBoardEntry& board = screen.ScrDIBs[entry++];
        board[0] = static_cast<std::uint8_t>(n);
        board[1] = static_cast<std::uint8_t>(links);
        std::copy(sizes.begin(), sizes.end(), board.begin() + 2);
    }
    return entry > 0;
}

int ReadComWD(ComPort& port, const StatusText& status, Clock& clock) {
    for (int n = 1; n <= 28; ++n) {
        status("        Поиск Платы WD  на Сом" + std::to_string(n));
        if (!port.ResetPort(n - 1, 4))
            continue;
        // A refused write leaves -1, which cannot equal 'p'.
        int answer = -1;
        if (port.WriteWD('v')) {
            clock.sleepFor(CommandPause);
            answer = port.ReadPortWD(1);
        }
        port.ClosePort();
        if (answer == 'p')
            return n - 1;
    }
    return -1;
}

int ReadVCOM() {
    return 0;
}

}  // namespace vesk::testtool

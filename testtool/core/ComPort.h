// VeskTest's COM-port layer: one serial port at a time, shared by the main form and the test
// forms, and the commands of the digital-input (DI) boards, the watchdog/DI board and the COM
// switchers.
//
// Settings at every open: 19200 baud for type 4, else 9600; raw 8N1, no flow control, DTR
// and RTS not driven. Reads take what has arrived and wait for more only until their
// deadline (steady clock); nothing blocks beyond it, not even a transmitter that never
// empties. A port that went away (its device gone) ends a read at once, as no answer. A read takes
// at most the bytes of its answer; whatever came behind them is dropped, so the next command starts
// with an emptied input.
//
// All calls come from one thread and block it for at most the time each one states.
#pragma once

#include "platform/SerialPort.h"
#include "qtcommon/Clock.h"
#include "testtool/core/BoardAnswers.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vesk::testtool {

// How long the layer waits. The defaults are the installation's; tests on a loaded machine
// may widen them.
struct ComTimings {
    std::chrono::milliseconds settle{100};           // after an open
    std::chrono::milliseconds transmit{500};         // for a write and for the drain
    std::chrono::milliseconds diAnswer{200};         // ReadPort5
    std::chrono::milliseconds wdAnswerStep{50};      // ReadPortWD, per byte asked for
    std::chrono::milliseconds switcherAnswer{1000};  // ReadSwitcherAnswer
};

class ComPort {
public:
    explicit ComPort(platform::SerialPortMap map = platform::SerialPortMap::fromEnvironment(),
                     Clock& clock = systemClock(), ComTimings timings = {});

    // Opens COM(portIndex + 1) at 19200 baud for type 4, else 9600, after closing the port
    // held, and waits the settle time. False when the port cannot be opened or set up.
    bool ResetPort(int portIndex, int type);
    // Puts the port's old settings back and closes it; nothing when none is open.
    void ClosePort();
    bool isOpen() const { return m_port.isOpen(); }

    // Drops received bytes, then sends the question of `type`: 4 -> 5A; 1 -> FF 02 30 30 03;
    // above 4 -> the type's low byte (a DI board command). Other types send nothing. True
    // when the bytes have left the port.
    bool WritePort(int type);
    // A DI answer within the DI window, bytes before 0x02 and after the frame dropped.
    DiAnswer ReadPort5();
    // Drops received bytes and sends one byte to the watchdog/DI board.
    bool WriteWD(std::uint8_t command);
    // The board's answer to a WriteWD command: up to wdAnswerBytes(count) bytes within
    // count x the step, read as decodeWdAnswer() says; -1 when nothing came.
    int ReadPortWD(int count);
    // A COM switcher's 10-byte answer within its window, bytes after it dropped.
    SwitcherAnswer ReadSwitcherAnswer(int type);

    // The serial driver's answer to the maker's query: 0 when it is the maker's driver, else
    // -2. This platform has no such query, so it is always -2.
    int GetSerialVers();

    // Why the last open, write or read did not work.
    const std::string& lastError() const { return m_lastError; }
    const ComTimings& timings() const { return m_timings; }

private:
    bool send(std::span<const std::uint8_t> bytes);
    // Reads until `collector` is complete or the window has passed, never more bytes than it
    // still needs; then drops whatever has come behind them. True when it is complete.
    bool collect(AnswerCollector& collector, std::chrono::milliseconds window);
    bool remember(const platform::Result<>& done);

    platform::SerialPortMap m_map;
    Clock& m_clock;
    ComTimings m_timings;
    platform::SerialPort m_port;
    std::string m_lastError;
};

}  // namespace vesk::testtool

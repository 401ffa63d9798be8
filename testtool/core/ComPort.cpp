#include "testtool/core/ComPort.h"

#include "platform/SystemControl.h"

#include <algorithm>
#include <array>

namespace vesk::testtool {

namespace {

using std::chrono::milliseconds;

// Longest wait inside a read loop, so that a clock other than the steady one is still
// looked at often.
constexpr milliseconds WaitSlice{10};

}  // namespace

ComPort::ComPort(platform::SerialPortMap map, Clock& clock, ComTimings timings)
    : m_map(std::move(map)), m_clock(clock), m_timings(timings) {}

bool ComPort::remember(const platform::Result<>& done) {
    if (!done)
        m_lastError = done.text();
    return done.ok();
}

bool ComPort::ResetPort(int portIndex, int type) {
    ClosePort();
    const std::string device = m_map.devicePath(portIndex + 1);
    if (device.empty()) {
        m_lastError = "no COM port " + std::to_string(portIndex + 1);
        return false;
    }
    if (!remember(m_port.open(device, type == 4 ? 19200 : 9600)))
        return false;
    m_clock.sleepFor(m_timings.settle);
    return true;
}

void ComPort::ClosePort() {
    m_port.close();
}

bool ComPort::send(std::span<const std::uint8_t> bytes) {
    if (!m_port.isOpen()) {
        m_lastError = "no COM port is open";
        return false;
    }
    platform::Result<> done = m_port.discardInput();
    if (done)
        done = m_port.write(bytes, m_timings.transmit);
    if (done)
        done = m_port.waitTransmitted(m_timings.transmit);
    return remember(done);
}

bool ComPort::WritePort(int type) {
    static constexpr std::array<std::uint8_t, 1> vantorQuestion = {0x5A};
    static constexpr std::array<std::uint8_t, 5> comQuestion = {0xFF, 0x02, 0x30, 0x30, 0x03};
    if (type == 4)
        return send(vantorQuestion);
    if (type == 1)
        return send(comQuestion);
    if (type > 4) {
        const std::array<std::uint8_t, 1> command = {static_cast<std::uint8_t>(type & 0xFF)};
        return send(command);
    }
    m_lastError = "nothing to send for type " + std::to_string(type);
    return false;
}

bool ComPort::WriteWD(std::uint8_t command) {
    const std::array<std::uint8_t, 1> bytes = {command};
    return send(bytes);
}

bool ComPort::collect(AnswerCollector& collector, milliseconds window) {
    const auto deadline = m_clock.now() + window;
    std::array<std::uint8_t, 64> buffer{};
    while (!collector.complete()) {
        // Never more than the answer still needs: the bytes behind it are not part of it.
        const std::size_t ask = std::min(buffer.size(), collector.missing());
        const auto got = m_port.readAvailable(std::span(buffer).first(ask));
        if (!got) {
            m_lastError = got.text();
            return false;
        }
        if (*got > 0) {
            collector.take(std::span(buffer).first(*got));
            continue;
        }
        const auto now = m_clock.now();
        if (now >= deadline)
            return false;
        // Silence is no failure here: the deadline decides. A port that went away ends the
        // read at once; waiting on it would return at once, again and again.
        const platform::Result<> waited = m_port.waitReadable(
            std::min(std::chrono::ceil<milliseconds>(deadline - now), WaitSlice));
        if (!waited && waited.kind() != platform::FailureKind::TimedOut) {
            m_lastError = waited.text();
            return false;
        }
    }
    // A board that sends more than its answer (a trailing byte, a second copy) is still
    // understood; what it sent behind the answer must not be taken for the next one.
    (void)m_port.discardInput();
    return true;
}

DiAnswer ComPort::ReadPort5() {
    if (!m_port.isOpen())
        return {};
    AnswerCollector collector(4, true);
    return collect(collector, m_timings.diAnswer) ? decodeDiAnswer(collector.bytes()) : DiAnswer{};
}

int ComPort::ReadPortWD(int count) {
    const std::size_t wanted = wdAnswerBytes(count);
    if (!m_port.isOpen() || wanted == 0)
        return -1;
    AnswerCollector collector(wanted, false);
    collect(collector, m_timings.wdAnswerStep * count);
    return decodeWdAnswer(collector.bytes(), count);
}

SwitcherAnswer ComPort::ReadSwitcherAnswer(int type) {
    if (!m_port.isOpen())
        return {};
    AnswerCollector collector(10, true);
    return collect(collector, m_timings.switcherAnswer)
               ? decodeSwitcherAnswer(collector.bytes(), type)
               : SwitcherAnswer{};
}

int ComPort::GetSerialVers() {
    const platform::Result<std::uint8_t> answer = platform::querySerialDriverVersion();
    if (!answer) {
        m_lastError = answer.text();
        return -2;
    }
    return *answer == 'U' ? 0 : -2;
}

}  // namespace vesk::testtool

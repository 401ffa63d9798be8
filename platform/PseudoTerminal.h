// A pseudo-terminal pair for programs that stand in for equipment on a serial port: the
// program holds the master side, the port layer opens the slave path like a serial device.
#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::platform {

class PseudoTerminal {
public:
    // Creates the pair. The slave side is kept open (so that the pair outlives the port
    // layer's opens and closes) and starts in raw mode, so nothing is echoed back. On failure
    // nothing stays open.
    Result<> open();
    bool isOpen() const { return m_master.valid(); }
    // Ends the pair as an unplugged device would: a port open on the slave side is hung up.
    void close();
    const std::string& slavePath() const { return m_slavePath; }

    // What the slave side sent, without waiting; 0 when nothing, nothing on failure.
    std::optional<std::size_t> read(std::span<std::uint8_t> out);
    // Hands bytes to the slave side's reader.
    bool write(std::span<const std::uint8_t> bytes);
    // The speed the slave side is set to (the port layer's baud rate); nothing when unknown.
    std::optional<std::uint32_t> slaveBaud() const;

private:
    friend void waitForInput(const std::vector<PseudoTerminal*>&, std::chrono::milliseconds);

    UniqueFd m_master;
    UniqueFd m_slave;
    std::string m_slavePath;
};

// Waits until one of the terminals has bytes from its slave side, at most `timeout`.
void waitForInput(const std::vector<PseudoTerminal*>& terminals, std::chrono::milliseconds timeout);

}  // namespace vesk::platform

// Services of the installation's Windows side that this platform does not have: the serial
// driver's version query, registering a kernel driver, the shutdown privilege and a restart
// of the computer. Each call changes nothing and says so, so that the callers keep their
// steps and show what did not happen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::platform {

struct SystemCallResult {
    bool supported = false;
    std::string text;  // why nothing was done, for the user (UTF-8)
};

// The serial driver's answer to the maker's version query (one byte out, one byte in) on
// an open port. Linux serial drivers have no such query.
SystemCallResult querySerialDriverVersion(std::uint8_t* answer);

// Running the driver registration utility with its arguments.
SystemCallResult registerDriver(const std::vector<std::string>& arguments);

// Enabling the privilege to shut the computer down.
SystemCallResult enableShutdownPrivilege();

// Restarting the computer.
SystemCallResult restartComputer();

}  // namespace vesk::platform

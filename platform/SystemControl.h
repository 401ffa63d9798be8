// Services of the installation's Windows side that this platform does not have: the serial
// driver's version query, registering a kernel driver, the shutdown privilege and a restart
// of the computer. Each call changes nothing and fails with NotSupported, its text saying so
// for the user (UTF-8), so that the callers keep their steps and show what did not happen.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::platform {

// The serial driver's answer to the maker's version query (one byte out, one byte in) on
// an open port. Linux serial drivers have no such query.
Result<std::uint8_t> querySerialDriverVersion();

// Running the driver registration utility with its arguments.
Result<> registerDriver(const std::vector<std::string>& arguments);

// Enabling the privilege to shut the computer down.
Result<> enableShutdownPrivilege();

// Restarting the computer.
Result<> restartComputer();

}  // namespace vesk::platform

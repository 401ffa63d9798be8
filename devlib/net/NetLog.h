// Log lines of the network components: texts written here in UTF-8 go into the log in code
// page 1251, as every log text does, and are built only when the log is enabled.
#pragma once

#include "devlib/core/LogMesArg.h"
#include "devlib/logging/LogFile.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace vesk {

// Whether messages are written at all; lines on the path of every item ask first, so that
// nothing of them is built while the log is off.
inline bool logOn(const std::shared_ptr<ALogFile>& log) {
    return log && log->isEnabled();
}

// Writes one message with its arguments (filling the text's %1, %2, ... when it is shown);
// nothing without a log or when the log is disabled.
void netLog(const std::shared_ptr<ALogFile>& log, int type, std::string_view utf8Text,
            std::initializer_list<CLogMesArg> args = {});

// "<prefix> Ошибка сокета <number>, сообщение "<system text>"", the text of a socket error.
std::string socketErrorText(std::string_view prefix, int number, const std::string& message);

}  // namespace vesk

/*
 * Sends UTF-8 texts to a log as code page 1251 messages with their arguments, and composes the
 * socket error text that a caller can hand over as such a message.
 */
#include "devlib/net/NetLog.h"

#include "platform/CodePage1251.h"

#include <vector>

namespace vesk {

void netLog(const std::shared_ptr<ALogFile>& log, int type, std::string_view utf8Text,
            std::initializer_list<CLogMesArg> args) {
    if (!log || !log->isEnabled())
        return;
    // A text that 1251 cannot hold (a system message in another script) goes as it is.
    const std::string text = platform::utf8ToCp1251(utf8Text).value_or(std::string(utf8Text));
    const std::vector<CLogMesArg> list(args);
    // The log gets raw pointers into text and list, so both locals have to live until the call
    // returns; without arguments the count is 0.
    log->writeMessage(type, text.data(), static_cast<int>(text.size()), list.data(),
                      static_cast<int>(list.size()), ALogFile::TextFormat);
}

std::string socketErrorText(std::string_view prefix, int number, const std::string& message) {
    std::string text(prefix);
    text += " Ошибка сокета ";
    text += std::to_string(number);
    text += ", сообщение \"";
    text += message;
    text += "\"";
    return text;
}

}  // namespace vesk

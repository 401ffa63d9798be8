/*
 * Answers messages without showing them; a queued answer is used once, and clearing the record of
 * messages leaves the queue as it is.
 */
#include "testtool/core/Reporter.h"

namespace vesk::testtool {

MessageResult ScriptedReporter::show(const Message& message) {
    m_shown.push_back(message);
    if (!m_answers.empty()) {
        const MessageResult answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return message.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}

}  // namespace vesk::testtool

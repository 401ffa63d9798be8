/*
 * Shows messages in a Qt box, or records them and answers from a script without showing anything.
 */
#include "peripherals/common/MessageReporter.h"

#include "qtcommon/MessageBox.h"

namespace vesk {

MessageResult QtMessageReporter::show(const Message& message) {
    qtcommon::MessageBoxContent box;
    box.title = message.caption;
    // Texts keep the installation's CRLF line breaks; the box wants plain ones.
    box.text = QString(message.text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    box.icon = qtcommon::boxIcon(message.icon);
    box.buttons = qtcommon::boxButtons(message.buttons);
    return qtcommon::resultOf(qtcommon::showMessageBox(box, message.parent));
}

MessageResult ScriptedMessageReporter::show(const Message& message) {
    m_shown.push_back(message);
    // Each queued answer serves one message; once the queue is empty, the default answer is
    // returned until another is queued.
    if (m_answers.empty())
        return m_defaultAnswer;
    const MessageResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

}  // namespace vesk

// Message-box seam: every box a peripheral tool shows goes through a MessageReporter.
//
// Programs use QtMessageReporter (a modal QMessageBox, or a dialog of their own); tests
// use ScriptedMessageReporter, which records each message and answers it without showing
// anything. The message kinds are the ones all the programs share.
#pragma once

#include "qtcommon/MessageTypes.h"

#include <QString>

#include <deque>
#include <vector>

class QWidget;

namespace vesk {

struct Message {
    QString caption;
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    int timeoutSeconds = 0;     // 0 or less: no time-out
    QWidget* parent = nullptr;  // the window the box is modal to, once that is shown
};

class MessageReporter {
public:
    virtual ~MessageReporter() = default;
    // Shows the message modally and returns how it was closed.
    virtual MessageResult show(const Message& message) = 0;
};

// A QMessageBox; time-outs are not supported by it and are ignored.
class QtMessageReporter final : public MessageReporter {
public:
    MessageResult show(const Message& message) override;
};

// Records every message; answers with the queued results in order, then with the
// default answer.
class ScriptedMessageReporter final : public MessageReporter {
public:
    MessageResult show(const Message& message) override;

    void queueAnswer(MessageResult answer) { m_answers.push_back(answer); }
    void setDefaultAnswer(MessageResult answer) { m_defaultAnswer = answer; }
    const std::vector<Message>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    std::vector<Message> m_shown;
    std::deque<MessageResult> m_answers;
    MessageResult m_defaultAnswer = MessageResult::Ok;
};

}  // namespace vesk

// Message-box seam of VeskTest: every box the tool shows goes through a Reporter.
//
// The program's reporter shows a modal box; tests use ScriptedReporter, which records each
// message and answers it without showing anything. Texts are UTF-8.
#pragma once

#include "qtcommon/MessageTypes.h"

#include <deque>
#include <string>
#include <vector>

namespace vesk::testtool {

struct Message {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    bool systemModal = false;

    bool operator==(const Message&) const = default;
};

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual MessageResult show(const Message& message) = 0;
};

// Records every message; answers with the queued results in order, then with Ok (or Yes
// for a question with Yes and No).
class ScriptedReporter final : public Reporter {
public:
    MessageResult show(const Message& message) override;

    void queueAnswer(MessageResult answer) { m_answers.push_back(answer); }
    const std::vector<Message>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    std::vector<Message> m_shown;
    std::deque<MessageResult> m_answers;
};

}  // namespace vesk::testtool

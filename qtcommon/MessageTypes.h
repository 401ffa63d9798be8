// What a program's message-box seam passes: the kind of box, its buttons and how it was
// closed. VeskTest, the peripheral tools and the log viewer each keep a reporter of their own
// (its message record and its recording stand-in for tests) and share these. No Qt here:
// VeskTest's rules take a reporter without linking Qt.
#pragma once

namespace vesk {

// The picture beside the text.
enum class MessageIcon { None, Information, Warning, Question, Critical };

// Buttons are captioned in Russian.
enum class MessageButtons {
    Ok,            // "OK" alone
    OkCancel,      // "OK" and "Отмена"
    YesNo,         // "Да" and "Нет"
    RetryDiscard,  // "Повторить" and "Выйти без сохранения"
};

// The values are the result codes the original tools compared against.
enum class MessageResult : int {
    Closed = 0,  // closed without a button (a window's close box)
    Ok = 1,
    Cancel = 2,  // also the result of a time-out
    Retry = 4,
    Yes = 6,
    No = 7,
    Discard = 8,  // leave without saving
};

}  // namespace vesk

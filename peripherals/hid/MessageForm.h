// The key reader tool's own message dialog: it can close itself after a time-out,
// showing the time left as a progress bar, and it stays in front while it is open.
#pragma once

#include "peripherals/common/MessageReporter.h"

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace vesk {

// Button flags of ShowMessageForm.
constexpr int kMsgFlagCancel = 0x1;  // CancelBtn is shown
constexpr int kMsgFlagYesNo = 0x4;   // YesBtn and NoBtn instead of OKBtn

// Result codes: the close box leaves kMsgResultNone.
constexpr int kMsgResultNone = 0;
constexpr int kMsgResultOk = 1;
constexpr int kMsgResultCancel = 2;  // also the time-out
constexpr int kMsgResultYes = 6;
constexpr int kMsgResultNo = 7;

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerIntervalMs = 110;
    static constexpr int kStepsPerSecond = 9;

    explicit TMessageForm(QWidget* parent = nullptr);
    ~TMessageForm() override;

    // Steps 1-5 of ShowMessageForm short of starting the timer: buttons from the flags,
    // caption, text, size, progress bar (shown only for a time-out above 0). The text wraps
    // at 560 pixels (also inside a long path); the dialog is the text's size + 50 (+ 52 in
    // height, the room the buttons take), at least 350 x 138, at most 350 high and never
    // larger than the screen; a text taller than that scrolls above the buttons.
    void prepare(int timeoutSeconds, const QString& text, const QString& caption, int flags);

    // Result code set by the last button or by the time-out; 0 until then.
    int resultCode() const { return m_result; }

    QTimer* timer() const { return m_Timer; }

    // One step of the 110 ms timer: bring the form to the front and advance the progress
    // bar; the form closes with result 2 when the bar reaches its maximum - 1.
    void TimerTimer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buttonClicked(int code);
    void placeButtons();
    static int textAreaHeight(int formHeight);

    QScrollArea* m_TextArea = nullptr;
    QLabel* m_StaticText = nullptr;
    QPushButton* m_YesBtn = nullptr;
    QPushButton* m_NoBtn = nullptr;
    QPushButton* m_OKBtn = nullptr;
    QPushButton* m_CancelBtn = nullptr;
    QProgressBar* m_ProgressBar = nullptr;
    QTimer* m_Timer = nullptr;
    int m_result = kMsgResultNone;
    bool m_progressShown = false;
};

// Builds, shows modally and destroys one message dialog; returns the result code
// (6 Yes, 7 No, 1 OK, 2 Cancel or time-out, 0 the close box). A time-out of 0 or less
// means none.
int ShowMessageForm(int timeoutSeconds, const QString& text, const QString& caption, int flags);

// The tool's messages shown with ShowMessageForm (buttons and time-out of the message;
// its icon and parent are not used: the dialog stands on its own, in front).
class MessageFormReporter final : public MessageReporter {
public:
    MessageResult show(const Message& message) override;
};

// ShowMessageForm's flags for a set of buttons.
int messageFormFlags(MessageButtons buttons);

}  // namespace vesk

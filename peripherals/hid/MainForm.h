// Main form of VeskTest_HID: learns which keyboard is the key reader and stores its ids in
// VeskCenter.cfg (page "Считыватель"), and binds keys read twice with it to VeskCenter's
// users (page "Пользователи"). Key events come from a keyboard source; the reading
// advances on a 100 ms timer. Files that are there but cannot be read at start are named,
// with the reason, once the form runs; they are not written over.
#pragma once

#include "peripherals/common/KeyboardSource.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/hid/HidSettings.h"
#include "peripherals/hid/KeyReading.h"
#include "peripherals/hid/UserFile.h"
#include "qtcommon/Clock.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QWidget;

namespace vesk {

class IniFile;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerIntervalMs = 100;
    // Keyboards are read this often, so that a fast burst never fills the kernel's queue.
    static constexpr int kKeyPumpIntervalMs = 10;

    // The form keeps references to the source, clock and reporter; they must outlive it.
    TMainForm(const HidPaths& paths, IKeyboardSource& keyboard, const Clock& clock,
              MessageReporter& messages, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Loading (again after every change of the user file).
    void FormCreate();
    // One step of the 100 ms timer; the keys that arrived since the last step go first.
    void TimerTimer();

    void Add_HID_BtnClick();
    void Del_HID_BtnClick();
    void ClearBtnClick();
    void AddBtnClick();
    void DelBtnClick();
    void OkBtnClick();

    // Keys count only while this window is active; tests without a window manager turn
    // that check off.
    void setKeysOnlyWhenActive(bool on) { m_keysOnlyWhenActive = on; }

    const KeyReading& reading() const { return m_reading; }
    const UserFile& users() const { return *m_users; }
    const KeyXorSetting& keyXor() const { return m_keyXor; }
    int selectedUserRow() const { return m_SelectedUserRow; }
    QTimer* timer() const { return m_Timer; }
    QTimer* keyPump() const { return m_keyPump; }

private:
    // Moves the source's key events to the pending list (only while this window counts).
    void collectKeyEvents();
    // Hands the pending key-ups to the reading, then drops every pending event.
    void passKeyUpsToReading();
    void readerNotSetStep();
    void readerSetStep();
    void readingsStep();
    // Keys are neither bound nor removed while the key constant is unknown.
    bool keysRefused() const { return !m_keyXor.known(); }
    QString keysRefusedText() const;
    void TestKey();
    void fillUserGrid();
    void selectGridUser(int userNumber);
    // The set reader is grabbed while this window is active, and released otherwise.
    void grabReaderWhileActive();
    void showAccessProblem();
    void reportError(const QString& text);
    static QString unreadableText(const QString& path, const QString& reason);
    void noteUnreadable(const IniFile& file);
    // Files that are there but could not be read at start, told once the form runs.
    void warnUnreadableFiles();
    QString readingText(const KeyCodeList& codes) const;

    HidPaths m_paths;
    IKeyboardSource& m_keyboard;
    const Clock& m_clock;
    MessageReporter& m_messages;
    KeyXorSetting m_keyXor;
    QStringList m_startProblems;
    bool m_formCreated = false;
    int m_storedPeriodMs = 250;
    KeyReading m_reading;
    std::unique_ptr<UserFile> m_users;
    int m_SelectedUserRow = -1;
    bool m_keysOnlyWhenActive = true;
    bool m_inTimer = false;
    KeyboardId m_grabbed;
    std::vector<RawKeyEvent> m_pendingKeys;

    QTabWidget* m_PageControl = nullptr;
    QWidget* m_HIDTab = nullptr;
    QLineEdit* m_HID_Edit = nullptr;
    QPushButton* m_Add_HID_Btn = nullptr;
    QPushButton* m_Del_HID_Btn = nullptr;
    QLabel* m_Info_HID_Label = nullptr;
    QWidget* m_ParolTab = nullptr;
    QTableWidget* m_UserGrid = nullptr;
    QPushButton* m_AddBtn = nullptr;
    QPushButton* m_DelBtn = nullptr;
    QWidget* m_Panel = nullptr;
    QLineEdit* m_New1Edit = nullptr;
    QLineEdit* m_New2Edit = nullptr;
    QPushButton* m_ClearBtn = nullptr;
    QLabel* m_InfoLabel = nullptr;
    QLabel* m_deviceStateLabel = nullptr;
    QPushButton* m_OkBtn = nullptr;
    QTimer* m_Timer = nullptr;
    QTimer* m_keyPump = nullptr;
};

}  // namespace vesk

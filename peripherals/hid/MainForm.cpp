/*
 * Builds the tool's window and runs it from two timers. The key pump moves events from the
 * keyboard source into m_pendingKeys; the main timer hands the key-ups to KeyReading and then
 * shows either the search for a reader or the list of users with the two readings of a key. The
 * reader buttons change the reading state only after VeskCenter's file has been written, and
 * binding or deleting a key ends in FormCreate, which loads both files again. Message boxes run an
 * event loop of their own, so the timers go on firing behind them, which m_inTimer guards against.
 */
#include "peripherals/hid/MainForm.h"

#include "peripherals/common/IniFile.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace vesk {

namespace {

const QString kUserMask = QStringLiteral("********");
// Where InfoLabel sits under the two reading edits.
const QRect kInfoLabelPlace(8, 64, 596, 50);
const QString kKeyBound = QStringLiteral("привязан");

// Captions and messages keep their Windows line ends; widgets want "\n".
QString lines(const char* text) {
    QString shown = QString::fromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

// Pads to four digits, as ids are usually written: 0x8FF becomes "08FF".
QString hex4(std::uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

std::int64_t milliseconds(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
        .count();
}

QFont boldFont(int points) {
    QFont font(QStringLiteral("Tahoma"), points);
    font.setBold(true);
    return font;
}

// Returns the widget it was given, so that creating, naming and placing it fit into one assignment
// with its type kept.
template <typename W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLineEdit* readOnlyEdit(QWidget* parent, const char* name, int x, int y, int w) {
    auto* edit = place(new QLineEdit(parent), name, x, y, w, 21);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

TMainForm::TMainForm(const HidPaths& paths, IKeyboardSource& keyboard, const Clock& clock,
                     MessageReporter& messages, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      m_paths(paths),
      m_keyboard(keyboard),
      m_clock(clock),
      m_messages(messages) {
    // Read before the user file, which needs the constant to be built. While the constant is
    // unknown, value still holds the default and only `problem` tells the difference.
    m_keyXor = readKeyXor(m_paths.toolSettings());
    m_users = std::make_unique<UserFile>(m_paths.userFile(), m_keyXor.value);

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Настройки HID-считывателя"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(658, 671);

    m_PageControl = place(new QTabWidget(this), "PageControl", 8, 8, 642, 620);

    m_HIDTab = new QWidget;
    m_HIDTab->setObjectName(QStringLiteral("HIDTab"));
    m_PageControl->addTab(m_HIDTab, QStringLiteral("Считыватель"));
    m_HID_Edit = readOnlyEdit(m_HIDTab, "HID_Edit", 16, 24, 600);
    m_Add_HID_Btn = place(new QPushButton(QStringLiteral("Подключить HID устройство"), m_HIDTab),
                          "Add_HID_Btn", 16, 60, 200, 25);
    // Shown once readerNotSetStep has found a candidate.
    m_Add_HID_Btn->hide();
    m_Del_HID_Btn = place(new QPushButton(QStringLiteral("Удалить HID устройство"), m_HIDTab),
                          "Del_HID_Btn", 232, 60, 200, 25);
    m_Info_HID_Label = place(new QLabel(m_HIDTab), "Info_HID_Label", 16, 100, 600, 81);
    m_Info_HID_Label->setFont(boldFont(10));
    m_Info_HID_Label->setWordWrap(true);
    m_Info_HID_Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_ParolTab = new QWidget;
    m_ParolTab->setObjectName(QStringLiteral("ParolTab"));
    m_PageControl->addTab(m_ParolTab, QStringLiteral("Пользователи"));
    m_UserGrid = place(new QTableWidget(m_ParolTab), "UserGrid", 8, 8, 612, 394);
    m_UserGrid->setColumnCount(3);
    m_UserGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Пароль"), QStringLiteral("Имя для протокола"), QStringLiteral("Ключ")});
    m_UserGrid->setColumnWidth(0, 78);
    m_UserGrid->setColumnWidth(1, 177);
    m_UserGrid->setColumnWidth(2, 330);
    m_UserGrid->verticalHeader()->hide();
    m_UserGrid->verticalHeader()->setDefaultSectionSize(20);
    m_UserGrid->horizontalHeader()->setHighlightSections(false);
    m_UserGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_UserGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_UserGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_AddBtn = place(new QPushButton(m_ParolTab), "AddBtn", 8, 412, 100, 40);
    m_AddBtn->hide();
    m_DelBtn = place(new QPushButton(m_ParolTab), "DelBtn", 116, 412, 100, 40);
    m_Panel = place(new QWidget(m_ParolTab), "Panel", 8, 460, 612, 120);
    m_New1Edit = readOnlyEdit(m_Panel, "New1Edit", 8, 8, 400);
    m_New2Edit = readOnlyEdit(m_Panel, "New2Edit", 8, 36, 400);
    m_ClearBtn =
        place(new QPushButton(QStringLiteral("Очистить"), m_Panel), "ClearBtn", 420, 8, 90, 25);
    m_ClearBtn->hide();
    m_InfoLabel = place(new QLabel(m_Panel), "InfoLabel", kInfoLabelPlace.x(), kInfoLabelPlace.y(),
                        kInfoLabelPlace.width(), kInfoLabelPlace.height());
    m_InfoLabel->setFont(boldFont(10));
    m_InfoLabel->setWordWrap(true);
    m_InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_deviceStateLabel = place(new QLabel(this), "DeviceStateLabel", 8, 634, 550, 34);
    m_deviceStateLabel->setWordWrap(true);
    m_deviceStateLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_deviceStateLabel->hide();
    m_OkBtn = place(new QPushButton(QStringLiteral("OK"), this), "OkBtn", 575, 638, 75, 25);

    connect(m_Add_HID_Btn, &QPushButton::clicked, this, &TMainForm::Add_HID_BtnClick);
    connect(m_Del_HID_Btn, &QPushButton::clicked, this, &TMainForm::Del_HID_BtnClick);
    connect(m_ClearBtn, &QPushButton::clicked, this, &TMainForm::ClearBtnClick);
    connect(m_AddBtn, &QPushButton::clicked, this, &TMainForm::AddBtnClick);
    connect(m_DelBtn, &QPushButton::clicked, this, &TMainForm::DelBtnClick);
    connect(m_OkBtn, &QPushButton::clicked, this, &TMainForm::OkBtnClick);

    m_Timer = new QTimer(this);
    m_Timer->setObjectName(QStringLiteral("Timer"));
    m_Timer->setInterval(kTimerIntervalMs);
    connect(m_Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    // The pump only collects: the keys wait in m_pendingKeys until the next step of m_Timer passes
    // them on.
    m_keyPump = new QTimer(this);
    m_keyPump->setInterval(kKeyPumpIntervalMs);
    connect(m_keyPump, &QTimer::timeout, this, &TMainForm::collectKeyEvents);

    // Has to run before the timers start, since their steps rely on the reader settings and the
    // loaded users.
    FormCreate();
    // The load status is known only after FormCreate has called load(). The problem is noted here
    // and not there, because FormCreate runs again later.
    if (m_users->loadStatus() == UserFile::LoadStatus::Unreadable)
        m_startProblems << unreadableText(m_paths.userFile(), m_users->errorString());
    m_Timer->start();
    m_keyPump->start();
    // Put off until the event loop runs: shown from here, the box would hold up the constructor
    // and have a half-opened window as its parent.
    if (!m_startProblems.isEmpty() || keysRefused())
        QTimer::singleShot(0, this, &TMainForm::warnUnreadableFiles);
}

QString TMainForm::unreadableText(const QString& path, const QString& reason) {
    // Path and reason are filled in together, so a percent sign in the path cannot be taken for
    // the place of the reason.
    return QStringLiteral("Файл \"%1\" не прочитан: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

void TMainForm::noteUnreadable(const IniFile& file) {
    if (file.loadStatus() == IniFile::LoadStatus::Unreadable)
        m_startProblems << unreadableText(file.path(), file.errorString());
}

// Up to two parts with an empty line between them: the files that could not be read, worded for
// one or for several, and the unknown key constant. The constructor schedules this only when at
// least one of them applies.
void TMainForm::warnUnreadableFiles() {
    QString text;
    if (!m_startProblems.isEmpty()) {
        text = m_startProblems.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") +
               (m_startProblems.size() == 1
                    ? QStringLiteral("Вместо его значений взяты значения по умолчанию; файл, "
                                     "который не удалось прочитать, программа не перезаписывает.")
                    : QStringLiteral("Вместо их значений взяты значения по умолчанию; файлы, "
                                     "которые не удалось прочитать, программа не "
                                     "перезаписывает."));
    }
    if (keysRefused()) {
        if (!text.isEmpty())
            text += QStringLiteral("\r\n\r\n");
        text += keysRefusedText();
    }
    const Message message{
        .caption = QStringLiteral("Предупреждение"),
        .text = text,
        .buttons = MessageButtons::Ok,
        .icon = MessageIcon::Warning,
        .parent = this,
    };
    m_messages.show(message);
}

QString TMainForm::keysRefusedText() const {
    return QStringLiteral(
               "Постоянная, которой шифруются ключи в файле пользователей, неизвестна: ") +
           m_keyXor.problem +
           QStringLiteral(
               ". Ключи не привязываются и не удаляются, пока это не исправлено (без "
               "файла или ключа KeyXor действует 0x5A).");
}

// The empty id releases the reader. The source is held by reference and lives on after the form,
// so a grab left in place would outlast the window.
TMainForm::~TMainForm() {
    if (!m_grabbed.isNone()) {
        m_keyboard.grabKeyboard(KeyboardId{});
    }
}

// Runs at the start and again after a key has been bound or deleted, so that the window shows what
// the files hold now and not what was meant to be written.
void TMainForm::FormCreate() {
    m_AddBtn->setText(lines("Привязать \r\n ключ"));
    m_DelBtn->setText(lines("Удалить \r\n ключ"));

    const IniFile centerConfig(m_paths.centerConfig());
    // Noted on the first run only; the list of problems is for the warning at the start.
    if (!m_formCreated)
        noteUnreadable(centerConfig);
    m_formCreated = true;
    const HidDevSettings settings = readHidDev(centerConfig);
    // The period is kept twice: a stored 0 is read with as 250, but Add_HID_BtnClick writes the 0
    // back, so connecting a reader does not alter the setting.
    m_storedPeriodMs = settings.periodMs;
    m_reading.setPeriod(settings.periodMs);
    m_reading.setReader(settings.enabled, settings.vid, settings.pid);
    if (m_reading.HidEnabled) {
        m_HID_Edit->setText(QStringLiteral("HID устройство: VID=") + hex4(m_reading.HidVID) +
                            QStringLiteral("  PID=") + hex4(m_reading.HidPID));
        // A hidden tab cannot become the current one, and readerNotSetStep may have hidden it.
        m_PageControl->setTabVisible(m_PageControl->indexOf(m_ParolTab), true);
        m_PageControl->setCurrentWidget(m_ParolTab);
    } else {
        m_PageControl->setCurrentWidget(m_HIDTab);
    }

    // With the last key-up back at 0 the pause counts as over, so the next key-up opens a new
    // burst and nothing typed before the reload is carried on.
    m_reading.restartBurst();
    m_users->load();
    fillUserGrid();
    // Filling the table may lose the selection, so the user chosen before is selected again. The
    // check covers a list that has become shorter or empty.
    if (m_SelectedUserRow >= 1 && m_SelectedUserRow <= m_users->userCount()) {
        selectGridUser(m_SelectedUserRow);
    }
}

void TMainForm::fillUserGrid() {
    const int count = m_users->userCount();
    m_UserGrid->clearContents();
    // One empty row remains when there are no users.
    m_UserGrid->setRowCount(std::max(count, 1));
    for (int n = 1; n <= count; ++n) {
        const TUserRecord& user = m_users->user(n);
        // The mask is the same for each user, so it does not give away the length of a password.
        m_UserGrid->setItem(n - 1, 0, new QTableWidgetItem(kUserMask));
        m_UserGrid->setItem(n - 1, 1, new QTableWidgetItem(user.name()));
        // Users count from 1 and table rows from 0, hence n - 1.
        m_UserGrid->setItem(n - 1, 2, new QTableWidgetItem(user.hasKey() ? kKeyBound : QString()));
    }
}

// Sets the current cell as well as the selection: readerSetStep goes by currentRow, while the user
// sees the selected row.
void TMainForm::selectGridUser(int userNumber) {
    m_UserGrid->setCurrentCell(userNumber - 1, 0);
    m_UserGrid->selectRow(userNumber - 1);
}

// One step in fixed order: keys in, state shown, time moved on, grab adjusted. With the period at
// 250 and a step each 100 ms, key-ups stamped 1000 end their burst once a tick has ended at 1300,
// and the step after that one takes it.
void TMainForm::TimerTimer() {
    if (m_inTimer) {
        // A step is showing a message: keys typed meanwhile are not the user's reading.
        collectKeyEvents();
        // Collected first and then thrown away, so that they neither stay in the source nor turn
        // up in the step after the message is closed.
        m_pendingKeys.clear();
        return;
    }
    m_inTimer = true;
    passKeyUpsToReading();
    showAccessProblem();
    if ((m_reading.ReaderFlags & kReaderSet) == 0) {
        readerNotSetStep();
    } else {
        readerSetStep();
    }
    // Comes after the key-ups and the step on purpose: both work with the time of the previous
    // tick, and keyUp stamps its codes with it.
    m_reading.endTick(milliseconds(m_clock));
    grabReaderWhileActive();
    m_inTimer = false;
}

void TMainForm::collectKeyEvents() {
    // Taken even when the window is inactive, so that keys typed into another program are dropped
    // and do not arrive once this window becomes active again.
    std::vector<RawKeyEvent> events = m_keyboard.takeEvents();
    // A keyboard device sees what is typed into every program; only this window's count.
    if (m_keysOnlyWhenActive && !isActiveWindow()) {
        return;
    }
    // Appended, not assigned: the pump may have run several times since the last step emptied the
    // list.
    m_pendingKeys.insert(m_pendingKeys.end(), std::make_move_iterator(events.begin()),
                         std::make_move_iterator(events.end()));
}

void TMainForm::passKeyUpsToReading() {
    collectKeyEvents();
    for (const RawKeyEvent& event : m_pendingKeys) {
        // Presses and repeats are passed over, so a key held down counts once, when it is
        // released.
        if (event.action == KeyAction::Up) {
            m_reading.keyUp(event.keyboard.vendor, event.keyboard.product, event.virtualKey);
        }
    }
    m_pendingKeys.clear();
}

void TMainForm::readerNotSetStep() {
    m_PageControl->setTabVisible(m_PageControl->indexOf(m_ParolTab), false);
    m_Del_HID_Btn->hide();
    // Both ids must be non-zero. A key from a keyboard without ids overwrites an earlier candidate
    // with zeros, and the other branch then hides the button again.
    if (m_reading.HidVID != 0 && m_reading.HidPID != 0) {
        // Waits for the pause, so that the count belongs to a finished burst. It leaves out the
        // key-up that opened the burst: of four key-ups at most three are counted.
        if (m_reading.periodPassed()) {
            m_HID_Edit->setText(QStringLiteral("HID устройство: VID_") + hex4(m_reading.HidVID) +
                                QStringLiteral("  PID_") + hex4(m_reading.HidPID) +
                                QStringLiteral("  Считано кодов:") +
                                QString::number(m_reading.KeyCodeCount));
            m_Add_HID_Btn->show();
            m_Info_HID_Label->setText(
                QStringLiteral("Устройство HID обнаружено. Для запоминания нажмите кнопку"));
        }
    } else {
        // A keyboard without ids can never be told apart: it is no candidate.
        m_Add_HID_Btn->hide();
        m_Info_HID_Label->setText(QStringLiteral(
            "Для подключения HID устройства необходимо считать любой ключ через HID-считыватель. "
            "Во избежании ошибочного подключения временно не пользуйтесь USB-клавиатурой "
            "компьютера."));
    }
}

// Goes as far as the files allow: without users only the reason is shown, with an unknown key
// constant the users but no readings, and otherwise readingsStep takes over.
void TMainForm::readerSetStep() {
    m_PageControl->setTabVisible(m_PageControl->indexOf(m_ParolTab), true);
    m_Del_HID_Btn->show();
    m_Add_HID_Btn->hide();
    m_Info_HID_Label->setText(QStringLiteral(
        "Устройство HID подключено. Для удаления его из программы VeskCenter нажмите кнопку"));

    const int count = m_users->userCount();
    if (count == 0) {
        // A file that is there but cannot be read is not a file without users.
        m_InfoLabel->setText(
            m_users->loadStatus() == UserFile::LoadStatus::Unreadable
                ? QStringLiteral("Файл пользователей \"Configs/VeskAdrmUex.cfg\" не читается: ") +
                      m_users->errorString()
                : QStringLiteral("Не настроены пароли в программе VeskCenter (или версия 7.0.2)"));
        m_New1Edit->hide();
        m_New2Edit->hide();
        m_UserGrid->hide();
        m_DelBtn->hide();
        m_AddBtn->hide();
        return;
    }
    m_UserGrid->show();

    // currentRow is -1 when nothing is selected, which gives 0 and is raised to 1, the first user.
    // The clamp needs count to be at least 1, and the return above sees to that.
    const int row = std::clamp(m_UserGrid->currentRow() + 1, 1, count);
    if (row != m_UserGrid->currentRow() + 1) {
        selectGridUser(row);
    }
    // Remembered for TestKey and the buttons, and for FormCreate to restore the selection after a
    // reload.
    m_SelectedUserRow = row;
    if (keysRefused()) {
        // Readings would only be thrown away: none is taken. The reason, with its path,
        // takes the place of the reading edits.
        ClearBtnClick();
        // Stretches the label up over the hidden edits. The first edit starts at 8 and the label's
        // place ends at 64 + 50 - 1 = 113, which gives a height of 113 - 8 + 1 = 106.
        m_InfoLabel->setGeometry(kInfoLabelPlace.x(), m_New1Edit->y(), kInfoLabelPlace.width(),
                                 kInfoLabelPlace.bottom() - m_New1Edit->y() + 1);
        m_InfoLabel->setText(keysRefusedText());
        for (QWidget* widget : {static_cast<QWidget*>(m_New1Edit),
                                static_cast<QWidget*>(m_New2Edit), static_cast<QWidget*>(m_DelBtn),
                                static_cast<QWidget*>(m_AddBtn), static_cast<QWidget*>(m_ClearBtn)})
            widget->hide();
        return;
    }
    m_New1Edit->show();
    m_New2Edit->show();
    // Only a user with a key has one to delete; this follows the selected row on each step.
    m_DelBtn->setVisible(m_users->user(row).hasKey());
    readingsStep();
}

// Translates one step of KeyReading into widgets. The button for binding is shown only in the
// Equal state, and the steps that come to nothing hide it again.
void TMainForm::readingsStep() {
    const KeyReading::ReadingStep step = m_reading.readingStep();
    switch (step) {
        case KeyReading::ReadingStep::Equal:
            m_InfoLabel->setText(QStringLiteral(
                "Ключ успешно прочитан. Для привязки ключа нажмите соответствующую кнопку"));
            // Stays visible because readingStep keeps returning Equal until the readings are
            // cleared.
            m_AddBtn->show();
            m_ClearBtn->show();
            return;
        case KeyReading::ReadingStep::Differed:
            // KeyReading has already dropped its two readings; this call is needed to empty the
            // edits as well.
            ClearBtnClick();
            return;
        case KeyReading::ReadingStep::Waiting:
        case KeyReading::ReadingStep::FirstTaken:
        case KeyReading::ReadingStep::SecondTaken:
            break;
    }
    m_AddBtn->hide();
    m_ClearBtn->hide();
    m_InfoLabel->setText(QStringLiteral(
        "Для привязки ключа к пользователю необходимо считать один и тот же ключ 2 раза"));
    if (step == KeyReading::ReadingStep::FirstTaken) {
        m_New1Edit->setText(readingText(m_reading.FirstReading));
    }
    if (step == KeyReading::ReadingStep::SecondTaken) {
        m_New2Edit->setText(readingText(m_reading.SecondReading));
        // Runs before the two readings are compared, so an owner is looked up for the second
        // reading even if the next step finds that they differ.
        TestKey();
    }
}

QString TMainForm::readingText(const KeyCodeList& codes) const {
    // The codes are what opens VeskCenter: they are counted, not shown.
    return QStringLiteral("Считано кодов: ") + QString::number(codes.size());
}

void TMainForm::TestKey() {
    const int owner = m_users->findKeyOwner(m_reading.readKey());
    // Users count from 1, so 0 means that no user has this key.
    if (owner == 0) {
        return;
    }
    QString text = QStringLiteral("Данный ключ уже привязан к пользователю\r\n");
    if (m_SelectedUserRow > 0) {
        text += QStringLiteral("\r\nИмя: ") + m_users->user(owner).name();
    }
    const Message message{
        .caption = QStringLiteral("Предупреждение"),
        .text = text,
        .buttons = MessageButtons::Ok,
        .icon = MessageIcon::Warning,
        .timeoutSeconds = 5,
        .parent = this,
    };
    // Called from within a timer step, so m_inTimer is set while the box is open and nested steps
    // discard what is typed.
    m_messages.show(message);
    // Moves the selection to the owner, so that the button for deleting now refers to the user who
    // has the key.
    selectGridUser(owner);
    m_SelectedUserRow = owner;
    // Drops both readings, so the next step cannot reach Equal with a key that already belongs to
    // someone.
    ClearBtnClick();
}

void TMainForm::Add_HID_BtnClick() {
    // The reader counts as set only once VeskCenter's file says so; after a failure the
    // candidate stays, and the button may be pressed again.
    QString error;
    if (!writeHidReader(m_paths.centerConfig(), m_reading.HidVID, m_reading.HidPID,
                        m_storedPeriodMs, &error)) {
        reportError(QStringLiteral("Не удалось записать \"Configs/VeskCenter.cfg\": ") + error);
        return;
    }
    // Keeps the ids that were just written and turns the candidate into the reader, so the next
    // step goes to readerSetStep.
    m_reading.acceptReader();
    ClearBtnClick();
}

void TMainForm::Del_HID_BtnClick() {
    const Message message{
        .caption = QStringLiteral("Подтверждение"),
        .text = QStringLiteral(
            "Удалить HID устройство? Регистрация в VeskCenter с помошью ключей будет невозможна"),
        .buttons = MessageButtons::OkCancel,
        .icon = MessageIcon::Question,
        .parent = this,
    };
    // Anything but OK leaves the reader in place.
    if (m_messages.show(message) != MessageResult::Ok) {
        return;
    }
    // As long as the file still names the reader, VeskCenter uses it: so does the tool.
    QString error;
    if (!writeHidRemoved(m_paths.centerConfig(), &error)) {
        reportError(QStringLiteral("Не удалось записать \"Configs/VeskCenter.cfg\": ") + error);
        return;
    }
    // Clears HidEnabled too, so the next step hides the users tab and grabReaderWhileActive
    // releases the device.
    m_reading.removeReader();
    m_HID_Edit->clear();
}

// Empties the readings and their edits together, so that the two agree. The key to bind, held
// separately in ReadKeyCodes, is kept.
void TMainForm::ClearBtnClick() {
    m_reading.clearReadings();
    m_New1Edit->clear();
    m_New2Edit->clear();
}

// Binds the last key read to the selected user; DelBtnClick comes through here as well, with an
// empty key. Clearing the readings first does no harm, as readKey() does not depend on them.
void TMainForm::AddBtnClick() {
    ClearBtnClick();
    if (keysRefused()) {
        reportError(keysRefusedText());
        return;
    }
    // The row was remembered by an earlier step, so it is checked against the present number of
    // users before it is used.
    if (m_SelectedUserRow < 1 || m_SelectedUserRow > m_users->userCount()) {
        return;
    }
    if (!m_users->setUserKey(m_SelectedUserRow, m_reading.readKey())) {
        reportError(QStringLiteral("Файл пользователей \"Configs/VeskAdrmUex.cfg\" не записан: ") +
                    m_users->errorString());
    }
    // Reached after a failed write too: loading again brings the table back to what the file
    // really holds.
    FormCreate();
}

void TMainForm::DelBtnClick() {
    // Asked before the confirmation, so that nobody confirms a deletion that is then refused.
    if (keysRefused()) {
        reportError(keysRefusedText());
        return;
    }
    const Message message{
        .caption = QStringLiteral("Подтверждение"),
        .text = QStringLiteral("Удалить ключ выбранного пользователя?"),
        .buttons = MessageButtons::OkCancel,
        .icon = MessageIcon::Question,
        .parent = this,
    };
    if (m_messages.show(message) != MessageResult::Ok) {
        return;
    }
    // Set after the answer and not before the question: timer steps go on while the box is open
    // and could still take a finished burst as the key to bind.
    m_reading.setReadKey({});
    AddBtnClick();
}

void TMainForm::OkBtnClick() {
    close();
}

void TMainForm::grabReaderWhileActive() {
    const bool active = !m_keysOnlyWhenActive || isActiveWindow();
    // Stays empty without a reader or with the window inactive. Passing the empty id releases the
    // grab, so other programs get the reader's keys again.
    KeyboardId wanted;
    if (m_reading.HidEnabled && active) {
        wanted = KeyboardId{m_reading.HidVID, m_reading.HidPID};
    }
    // The step repeats several times a second, so the source is called only when the wanted
    // keyboard changes.
    if (!(wanted == m_grabbed)) {
        m_keyboard.grabKeyboard(wanted);
        m_grabbed = wanted;
    }
}

// Runs after the keys of the step were taken, so it shows the state of the latest look at the
// devices. An empty text hides the label, and the notice goes away by itself once keyboards can be
// read.
void TMainForm::showAccessProblem() {
    QString text;
    switch (m_keyboard.access()) {
        case KeyboardAccess::Ready:
            break;
        case KeyboardAccess::NoKeyboards:
            text = QStringLiteral("Клавиатуры не найдены: ключи считывать не с чего.");
            break;
        case KeyboardAccess::NoPermission:
            text = QStringLiteral("Нет доступа к клавиатурам (") +
                   QString::fromStdString(m_keyboard.accessProblem()) +
                   QStringLiteral(
                       "): ключи не считываются. Нужны права на чтение "
                       "/dev/input/event* (группа input).");
            break;
    }
    m_deviceStateLabel->setText(text);
    m_deviceStateLabel->setVisible(!text.isEmpty());
}

// Returns when the user closes the box; what happens next is left to the caller. The reader
// buttons stop there, while AddBtnClick goes on to reload after a failed write.
void TMainForm::reportError(const QString& text) {
    const Message message{
        .caption = QStringLiteral("Ошибка"),
        .text = text,
        .buttons = MessageButtons::Ok,
        .icon = MessageIcon::Critical,
        .parent = this,
    };
    m_messages.show(message);
}

}  // namespace vesk

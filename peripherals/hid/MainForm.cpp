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

QString hex4(std::uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

std::int64_t milliseconds(const SteadyClock& clock) {
    return clock.now().time_since_epoch().count();
}

QFont boldFont(int points) {
    QFont font(QStringLiteral("Tahoma"), points);
    font.setBold(true);
    return font;
}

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

TMainForm::TMainForm(const HidPaths& paths, IKeyboardSource& keyboard, const SteadyClock& clock,
                     MessageReporter& messages, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      paths_(paths),
      keyboard_(keyboard),
      clock_(clock),
      messages_(messages) {
    m_keyXor = readKeyXor(paths_.toolSettings());
    users_ = std::make_unique<UserFile>(paths_.userFile(), m_keyXor.value);

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Настройки HID-считывателя"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(658, 671);

    PageControl = place(new QTabWidget(this), "PageControl", 8, 8, 642, 620);

    HIDTab = new QWidget;
    HIDTab->setObjectName(QStringLiteral("HIDTab"));
    PageControl->addTab(HIDTab, QStringLiteral("Считыватель"));
    HID_Edit = readOnlyEdit(HIDTab, "HID_Edit", 16, 24, 600);
    Add_HID_Btn = place(new QPushButton(QStringLiteral("Подключить HID устройство"), HIDTab),
                        "Add_HID_Btn", 16, 60, 200, 25);
    Add_HID_Btn->hide();
    Del_HID_Btn = place(new QPushButton(QStringLiteral("Удалить HID устройство"), HIDTab),
                        "Del_HID_Btn", 232, 60, 200, 25);
    Info_HID_Label = place(new QLabel(HIDTab), "Info_HID_Label", 16, 100, 600, 81);
    Info_HID_Label->setFont(boldFont(10));
    Info_HID_Label->setWordWrap(true);
    Info_HID_Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ParolTab = new QWidget;
    ParolTab->setObjectName(QStringLiteral("ParolTab"));
    PageControl->addTab(ParolTab, QStringLiteral("Пользователи"));
    UserGrid = place(new QTableWidget(ParolTab), "UserGrid", 8, 8, 612, 394);
    UserGrid->setColumnCount(3);
    UserGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Пароль"), QStringLiteral("Имя для протокола"), QStringLiteral("Ключ")});
    UserGrid->setColumnWidth(0, 78);
    UserGrid->setColumnWidth(1, 177);
    UserGrid->setColumnWidth(2, 330);
    UserGrid->verticalHeader()->hide();
    UserGrid->verticalHeader()->setDefaultSectionSize(20);
    UserGrid->horizontalHeader()->setHighlightSections(false);
    UserGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    UserGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    UserGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AddBtn = place(new QPushButton(ParolTab), "AddBtn", 8, 412, 100, 40);
    AddBtn->hide();
    DelBtn = place(new QPushButton(ParolTab), "DelBtn", 116, 412, 100, 40);
    Panel = place(new QWidget(ParolTab), "Panel", 8, 460, 612, 120);
    New1Edit = readOnlyEdit(Panel, "New1Edit", 8, 8, 400);
    New2Edit = readOnlyEdit(Panel, "New2Edit", 8, 36, 400);
    ClearBtn =
        place(new QPushButton(QStringLiteral("Очистить"), Panel), "ClearBtn", 420, 8, 90, 25);
    ClearBtn->hide();
    InfoLabel = place(new QLabel(Panel), "InfoLabel", kInfoLabelPlace.x(), kInfoLabelPlace.y(),
                      kInfoLabelPlace.width(), kInfoLabelPlace.height());
    InfoLabel->setFont(boldFont(10));
    InfoLabel->setWordWrap(true);
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    DeviceStateLabel = place(new QLabel(this), "DeviceStateLabel", 8, 634, 550, 34);
    DeviceStateLabel->setWordWrap(true);
    DeviceStateLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    DeviceStateLabel->hide();
    OkBtn = place(new QPushButton(QStringLiteral("OK"), this), "OkBtn", 575, 638, 75, 25);

    connect(Add_HID_Btn, &QPushButton::clicked, this, &TMainForm::Add_HID_BtnClick);
    connect(Del_HID_Btn, &QPushButton::clicked, this, &TMainForm::Del_HID_BtnClick);
    connect(ClearBtn, &QPushButton::clicked, this, &TMainForm::ClearBtnClick);
    connect(AddBtn, &QPushButton::clicked, this, &TMainForm::AddBtnClick);
    connect(DelBtn, &QPushButton::clicked, this, &TMainForm::DelBtnClick);
    connect(OkBtn, &QPushButton::clicked, this, &TMainForm::OkBtnClick);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kTimerIntervalMs);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    KeyPump = new QTimer(this);
    KeyPump->setInterval(kKeyPumpIntervalMs);
    connect(KeyPump, &QTimer::timeout, this, &TMainForm::pumpKeys);

    FormCreate();
    if (users_->loadStatus() == UserFile::LoadStatus::Unreadable)
        startProblems_ << unreadableText(paths_.userFile(), users_->errorString());
    Timer->start();
    KeyPump->start();
    if (!startProblems_.isEmpty() || keysRefused())
        QTimer::singleShot(0, this, &TMainForm::warnUnreadableFiles);
}

QString TMainForm::unreadableText(const QString& path, const QString& reason) {
    return QStringLiteral("Файл \"%1\" не прочитан: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

void TMainForm::noteUnreadable(const IniFile& file) {
    if (file.loadStatus() == IniFile::LoadStatus::Unreadable)
        startProblems_ << unreadableText(file.path(), file.errorString());
}

void TMainForm::warnUnreadableFiles() {
    QString text;
    if (!startProblems_.isEmpty()) {
        text = startProblems_.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") +
               (startProblems_.size() == 1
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
    messages_.show(message);
}

QString TMainForm::keysRefusedText() const {
    return QStringLiteral(
               "Постоянная, которой шифруются ключи в файле пользователей, неизвестна: ") +
           m_keyXor.problem +
           QStringLiteral(
               ". Ключи не привязываются и не удаляются, пока это не исправлено (без "
               "файла или ключа KeyXor действует 0x5A).");
}

TMainForm::~TMainForm() {
    if (!grabbed_.isNone()) {
        keyboard_.grabKeyboard(KeyboardId{});
    }
}

void TMainForm::FormCreate() {
    AddBtn->setText(lines("Привязать \r\n ключ"));
    DelBtn->setText(lines("Удалить \r\n ключ"));

    const IniFile centerConfig(paths_.centerConfig());
    if (!formCreated_)
        noteUnreadable(centerConfig);
    formCreated_ = true;
    const HidDevSettings settings = readHidDev(centerConfig);
    storedPeriodMs_ = settings.periodMs;
    reading_.setPeriod(settings.periodMs);
    reading_.setReader(settings.enabled, settings.vid, settings.pid);
    if (reading_.HidEnabled) {
        HID_Edit->setText(QStringLiteral("HID устройство: VID=") + hex4(reading_.HidVID) +
                          QStringLiteral("  PID=") + hex4(reading_.HidPID));
        PageControl->setTabVisible(PageControl->indexOf(ParolTab), true);
        PageControl->setCurrentWidget(ParolTab);
    } else {
        PageControl->setCurrentWidget(HIDTab);
    }

    reading_.restartBurst();
    users_->load();
    fillUserGrid();
    if (SelectedUserRow >= 1 && SelectedUserRow <= users_->userCount()) {
        selectGridUser(SelectedUserRow);
    }
}

void TMainForm::fillUserGrid() {
    const int count = users_->userCount();
    UserGrid->clearContents();
    UserGrid->setRowCount(std::max(count, 1));
    for (int n = 1; n <= count; ++n) {
        const TUserRecord& user = users_->user(n);
        UserGrid->setItem(n - 1, 0, new QTableWidgetItem(kUserMask));
        UserGrid->setItem(n - 1, 1, new QTableWidgetItem(user.name()));
        UserGrid->setItem(n - 1, 2, new QTableWidgetItem(user.hasKey() ? kKeyBound : QString()));
    }
}

void TMainForm::selectGridUser(int userNumber) {
    UserGrid->setCurrentCell(userNumber - 1, 0);
    UserGrid->selectRow(userNumber - 1);
}

void TMainForm::TimerTimer() {
    if (inTimer_) {
        // A step is showing a message: keys typed meanwhile are not the user's reading.
        pumpKeys();
        pendingKeys_.clear();
        return;
    }
    inTimer_ = true;
    takeKeys();
    showAccessProblem();
    if ((reading_.ReaderFlags & kReaderSet) == 0) {
        readerNotSetStep();
    } else {
        readerSetStep();
    }
    reading_.endTick(milliseconds(clock_));
    updateGrab();
    inTimer_ = false;
}

void TMainForm::pumpKeys() {
    std::vector<RawKeyEvent> events = keyboard_.takeEvents();
    // A keyboard device sees what is typed into every program; only this window's count.
    if (keysOnlyWhenActive_ && !isActiveWindow()) {
        return;
    }
    pendingKeys_.insert(pendingKeys_.end(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
}

void TMainForm::takeKeys() {
    pumpKeys();
    for (const RawKeyEvent& event : pendingKeys_) {
        if (event.action == KeyAction::Up) {
            reading_.keyUp(event.keyboard.vendor, event.keyboard.product, event.virtualKey);
        }
    }
    pendingKeys_.clear();
}

void TMainForm::readerNotSetStep() {
    PageControl->setTabVisible(PageControl->indexOf(ParolTab), false);
    Del_HID_Btn->hide();
    if (reading_.HidVID != 0 && reading_.HidPID != 0) {
        if (reading_.periodPassed()) {
            HID_Edit->setText(QStringLiteral("HID устройство: VID_") + hex4(reading_.HidVID) +
                              QStringLiteral("  PID_") + hex4(reading_.HidPID) +
                              QStringLiteral("  Считано кодов:") +
                              QString::number(reading_.KeyCodeCount));
            Add_HID_Btn->show();
            Info_HID_Label->setText(
                QStringLiteral("Устройство HID обнаружено. Для запоминания нажмите кнопку"));
        }
    } else {
        // A keyboard without ids can never be told apart: it is no candidate.
        Add_HID_Btn->hide();
        Info_HID_Label->setText(QStringLiteral(
            "Для подключения HID устройства необходимо считать любой ключ через HID-считыватель. "
            "Во избежании ошибочного подключения временно не пользуйтесь USB-клавиатурой "
            "компьютера."));
    }
}

void TMainForm::readerSetStep() {
    PageControl->setTabVisible(PageControl->indexOf(ParolTab), true);
    Del_HID_Btn->show();
    Add_HID_Btn->hide();
    Info_HID_Label->setText(QStringLiteral(
        "Устройство HID подключено. Для удаления его из программы VeskCenter нажмите кнопку"));

    const int count = users_->userCount();
    if (count == 0) {
        // A file that is there but cannot be read is not a file without users.
        InfoLabel->setText(
            users_->loadStatus() == UserFile::LoadStatus::Unreadable
                ? QStringLiteral("Файл пользователей \"Configs/VeskAdrmUex.cfg\" не читается: ") +
                      users_->errorString()
                : QStringLiteral("Не настроены пароли в программе VeskCenter (или версия 7.0.2)"));
        New1Edit->hide();
        New2Edit->hide();
        UserGrid->hide();
        DelBtn->hide();
        AddBtn->hide();
        return;
    }
    UserGrid->show();

    const int row = std::clamp(UserGrid->currentRow() + 1, 1, count);
    if (row != UserGrid->currentRow() + 1) {
        selectGridUser(row);
    }
    SelectedUserRow = row;
    if (keysRefused()) {
        // Readings would only be thrown away: none is taken. The reason, with its path,
        // takes the place of the reading edits.
        ClearBtnClick();
        InfoLabel->setGeometry(kInfoLabelPlace.x(), New1Edit->y(), kInfoLabelPlace.width(),
                               kInfoLabelPlace.bottom() - New1Edit->y() + 1);
        InfoLabel->setText(keysRefusedText());
        for (QWidget* widget : {static_cast<QWidget*>(New1Edit), static_cast<QWidget*>(New2Edit),
                                static_cast<QWidget*>(DelBtn), static_cast<QWidget*>(AddBtn),
                                static_cast<QWidget*>(ClearBtn)})
            widget->hide();
        return;
    }
    New1Edit->show();
    New2Edit->show();
    DelBtn->setVisible(users_->user(row).hasKey());
    readingsStep();
}

void TMainForm::readingsStep() {
    const KeyReading::ReadingStep step = reading_.readingStep();
    switch (step) {
        case KeyReading::ReadingStep::Equal:
            InfoLabel->setText(QStringLiteral(
                "Ключ успешно прочитан. Для привязки ключа нажмите соответствующую кнопку"));
            AddBtn->show();
            ClearBtn->show();
            return;
        case KeyReading::ReadingStep::Differed:
            ClearBtnClick();
            return;
        case KeyReading::ReadingStep::Waiting:
        case KeyReading::ReadingStep::FirstTaken:
        case KeyReading::ReadingStep::SecondTaken:
            break;
    }
    AddBtn->hide();
    ClearBtn->hide();
    InfoLabel->setText(QStringLiteral(
        "Для привязки ключа к пользователю необходимо считать один и тот же ключ 2 раза"));
    if (step == KeyReading::ReadingStep::FirstTaken) {
        New1Edit->setText(readingText(reading_.FirstReading));
    }
    if (step == KeyReading::ReadingStep::SecondTaken) {
        New2Edit->setText(readingText(reading_.SecondReading));
        TestKey();
    }
}

QString TMainForm::readingText(const KeyCodeList& codes) const {
    // The codes are what opens VeskCenter: they are counted, not shown.
    return QStringLiteral("Считано кодов: ") + QString::number(codes.size());
}

void TMainForm::TestKey() {
    const int owner = users_->findKeyOwner(reading_.readKey());
    if (owner == 0) {
        return;
    }
    QString text = QStringLiteral("Данный ключ уже привязан к пользователю\r\n");
    if (SelectedUserRow > 0) {
        text += QStringLiteral("\r\nИмя: ") + users_->user(owner).name();
    }
    const Message message{
        .caption = QStringLiteral("Предупреждение"),
        .text = text,
        .buttons = MessageButtons::Ok,
        .icon = MessageIcon::Warning,
        .timeoutSeconds = 5,
        .parent = this,
    };
    messages_.show(message);
    selectGridUser(owner);
    SelectedUserRow = owner;
    ClearBtnClick();
}

void TMainForm::Add_HID_BtnClick() {
    // The reader counts as set only once VeskCenter's file says so; after a failure the
    // candidate stays, and the button may be pressed again.
    QString error;
    if (!writeHidReader(paths_.centerConfig(), reading_.HidVID, reading_.HidPID, storedPeriodMs_,
                        &error)) {
        reportError(QStringLiteral("Не удалось записать \"Configs/VeskCenter.cfg\": ") + error);
        return;
    }
    reading_.acceptReader();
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
    if (messages_.show(message) != MessageResult::Ok) {
        return;
    }
    // As long as the file still names the reader, VeskCenter uses it: so does the tool.
    QString error;
    if (!writeHidRemoved(paths_.centerConfig(), &error)) {
        reportError(QStringLiteral("Не удалось записать \"Configs/VeskCenter.cfg\": ") + error);
        return;
    }
    reading_.removeReader();
    HID_Edit->clear();
}

void TMainForm::ClearBtnClick() {
    reading_.clearReadings();
    New1Edit->clear();
    New2Edit->clear();
}

void TMainForm::AddBtnClick() {
    ClearBtnClick();
    if (keysRefused()) {
        reportError(keysRefusedText());
        return;
    }
    if (SelectedUserRow < 1 || SelectedUserRow > users_->userCount()) {
        return;
    }
    if (!users_->setUserKey(SelectedUserRow, reading_.readKey())) {
        reportError(QStringLiteral("Файл пользователей \"Configs/VeskAdrmUex.cfg\" не записан: ") +
                    users_->errorString());
    }
    FormCreate();
}

void TMainForm::DelBtnClick() {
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
    if (messages_.show(message) != MessageResult::Ok) {
        return;
    }
    reading_.setReadKey({});
    AddBtnClick();
}

void TMainForm::OkBtnClick() {
    close();
}

void TMainForm::updateGrab() {
    const bool active = !keysOnlyWhenActive_ || isActiveWindow();
    KeyboardId wanted;
    if (reading_.HidEnabled && active) {
        wanted = KeyboardId{reading_.HidVID, reading_.HidPID};
    }
    if (!(wanted == grabbed_)) {
        keyboard_.grabKeyboard(wanted);
        grabbed_ = wanted;
    }
}

void TMainForm::showAccessProblem() {
    QString text;
    switch (keyboard_.access()) {
        case KeyboardAccess::Ready:
            break;
        case KeyboardAccess::NoKeyboards:
            text = QStringLiteral("Клавиатуры не найдены: ключи считывать не с чего.");
            break;
        case KeyboardAccess::NoPermission:
            text = QStringLiteral("Нет доступа к клавиатурам (") +
                   QString::fromStdString(keyboard_.accessProblem()) +
                   QStringLiteral(
                       "): ключи не считываются. Нужны права на чтение "
                       "/dev/input/event* (группа input).");
            break;
    }
    DeviceStateLabel->setText(text);
    DeviceStateLabel->setVisible(!text.isEmpty());
}

void TMainForm::reportError(const QString& text) {
    const Message message{
        .caption = QStringLiteral("Ошибка"),
        .text = text,
        .buttons = MessageButtons::Ok,
        .icon = MessageIcon::Critical,
        .parent = this,
    };
    messages_.show(message);
}

}  // namespace vesk

/*
 * Runs the joystick settings dialog: it loads the settings, polls the device on a timer, shows
 * deflections and button states, and saves when the dialog closes. The controller holds the live
 * settings and the handlers change them there, except for the two sensitivities, which stay in
 * their spin boxes until saving. Both closeEvent() and done() ask saveBeforeClosing(), which may
 * refuse and keep the window open. A read failure at start is remembered in m_readProblem and
 * prevents the later write.
 */
#include "peripherals/joystick/MainForm.h"

#include "peripherals/common/IniFile.h"
#include "peripherals/common/SystemErrorText.h"
#include "peripherals/joystick/ButtonActions.h"
#include "peripherals/joystick/JoyBtnParamsForm.h"
#include "peripherals/joystick/JoyButtonGrid.h"
#include "peripherals/joystick/JoyImage.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <system_error>

namespace vesk::joystick {

namespace {

const QString kWarningCaption = QStringLiteral("Предупреждение");
const QString kNotConnected = QStringLiteral("Джойстик не подключен к компьютеру");
// The %1 is filled in TimerTimer() with the source's own accessProblem() text.
const QString kNoAccess = QStringLiteral(
    "Нет доступа к устройствам ввода (%1): джойстик не виден программе. Нужны права на "
    "чтение /dev/input/event* (группа input).");
const QString kResetAsk = QStringLiteral("Настойки для X,Y,Z координаты буду сброшены. \r\n") +
                          QStringLiteral(
                              "Выставить джойстик \r\nв средние положения по осям "
                              "X,Y,Z !!!\r\n") +
                          QStringLiteral("После этого нажмите OK");
const QString kResetDone =
    QStringLiteral("Настойки для X,Y,Z координаты буду сброшены. \r\n") +
    QStringLiteral(
        "Для продолжения калибровки необходимо будет выставить джойстик \r\nво все "
        "крайние координаты по осям X,Y,Z \r\n") +
    QStringLiteral(
        "Убедитесь в правильности отображения стрелки на картинке \r\nпри "
        "управлении джойстиком после калибровки");
const QString kRemoveZoomButtons =
    QStringLiteral("Удалите настройки \"Масштаб\" для функциональных кнопок джойстика");

QString enabledCaption() {
    // The fourth letter of the word for joystick is a Latin "o" in this caption.
    return QStringLiteral("Использовать дж") + QLatin1Char('o') +
           QStringLiteral("йстик в VeskCenter");
}

// A label whose text ends in "%" after blanks, with a spin edit placed over the blanks.
QSpinBox* coefEdit(QGroupBox* box, const QString& word, int blanks, int y, const char* labelName,
                   const char* editName) {
    auto* label = new QLabel(word + QString(blanks, QLatin1Char(' ')) + QLatin1Char('%'), box);
    label->setObjectName(QLatin1String(labelName));
    label->move(12, y + 3);
    label->adjustSize();
    const QFontMetrics metrics(label->font());
    // Both edges are measured with the label's font and start from its x position of 12. The left
    // edge follows the word and one blank, the right edge stops 4 pixels before the percent sign.
    const int left = 12 + metrics.horizontalAdvance(word + QLatin1Char(' ')) + 4;
    const int right = 12 + metrics.horizontalAdvance(label->text()) -
                      metrics.horizontalAdvance(QLatin1Char('%')) - 4;
    auto* edit = new QSpinBox(box);
    edit->setObjectName(QLatin1String(editName));
    edit->setRange(kMinCoef, kMaxCoef);
    // At least 48 pixels wide, even when the font's blanks are so narrow that the gap is smaller.
    edit->setGeometry(left, y, std::max(48, right - left), 22);
    return edit;
}

QFont sized(const QFont& font, int pointSize, bool bold = false) {
    QFont result(font);
    result.setPointSize(pointSize);
    result.setBold(bold);
    return result;
}

}  // namespace

// Builds the controls, then loads the settings into them, then connects the signals and starts
// polling. The controller begins with default settings only until FormCreate() replaces it.
TMainForm::TMainForm(const QString& rootFolder, JoystickSource& joystick, MessageReporter& reporter,
                     QWidget* parent)
    : QDialog(parent),
      m_rootFolder(rootFolder),
      m_joystick(joystick),
      m_reporter(reporter),
      m_controller(JoystickSettings{}) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Настройки джойстика"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(658, 525);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);

    // The state text lies under the panel: it shows while the panel is hidden.
    m_StateLabel = new QLabel(QStringLiteral("Статус"), this);
    m_StateLabel->setObjectName(QStringLiteral("StateLabel"));
    m_StateLabel->setFont(sized(font(), 16, true));
    m_StateLabel->setGeometry(16, 64, 620, 160);
    m_StateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_StateLabel->setWordWrap(true);

    m_EnabledBox = new QCheckBox(enabledCaption(), this);
    m_EnabledBox->setObjectName(QStringLiteral("EnabledBox"));
    m_EnabledBox->setFont(sized(font(), 12, true));
    m_EnabledBox->setGeometry(8, 6, 480, 26);

    m_JoyPanel = new QWidget(this);
    m_JoyPanel->setObjectName(QStringLiteral("JoyPanel"));
    m_JoyPanel->setGeometry(0, 36, 658, 489);
    // The panel needs a background of its own, or the state text beneath it would show through.
    m_JoyPanel->setAutoFillBackground(true);

    m_JoyImage = new JoyImage(m_JoyPanel);
    m_JoyImage->move(8, 4);

    m_ZteleBtn = new QToolButton(m_JoyPanel);
    m_ZteleBtn->setObjectName(QStringLiteral("ZteleBtn"));
    m_ZteleBtn->setText(QStringLiteral("+"));
    m_ZteleBtn->setGeometry(10, 226, 32, 32);
    m_ZwideBtn = new QToolButton(m_JoyPanel);
    m_ZwideBtn->setObjectName(QStringLiteral("ZwideBtn"));
    m_ZwideBtn->setText(QStringLiteral("−"));
    m_ZwideBtn->setGeometry(44, 226, 32, 32);
    for (QToolButton* button : {m_ZteleBtn, m_ZwideBtn}) {
        button->setFont(sized(font(), 14, true));
        // These two buttons only indicate the zoom direction and cannot be clicked; TimerTimer()
        // decides when they are visible.
        button->setEnabled(false);
        button->hide();
    }

    m_ResetButton = new QPushButton(QStringLiteral("Калибровка джойстика"), m_JoyPanel);
    m_ResetButton->setObjectName(QStringLiteral("ResetButton"));
    m_ResetButton->setGeometry(8, 270, 256, 27);

    m_ZzoomBox =
        new QCheckBox(QStringLiteral("Использовать Z-координату  для масштаба"), m_JoyPanel);
    m_ZzoomBox->setObjectName(QStringLiteral("ZzoomBox"));
    m_ZzoomBox->setGeometry(8, 306, 279, 22);

    m_GroupBox1 = new QGroupBox(QStringLiteral("Чувствительность джойстика"), m_JoyPanel);
    m_GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_GroupBox1->setGeometry(8, 338, 256, 92);
    m_PanCoefEdit =
        coefEdit(m_GroupBox1, QStringLiteral("Горизонтальная"), 24, 24, "Label1", "PanCoefEdit");
    m_TiltCoefEdit =
        coefEdit(m_GroupBox1, QStringLiteral("Вертикальная"), 27, 56, "Label2", "TiltCoefEdit");

    m_BtnValueList = new JoyButtonGrid(m_JoyPanel);
    m_BtnValueList->setGeometry(289, 4, 361, 441);
    // The grid hands cell drawing back to the form, because the pressed states and action codes
    // are in the controller.
    m_BtnValueList->setCellPainter([this](QPainter& p, int column, int row, const QRect& rect) {
        BtnValueListDrawCell(p, column, row, rect);
    });

    // Sits at the right end of the current row, inside the grid's last column.
    m_EditValueBtn = new QPushButton(QStringLiteral(">>>"), m_JoyPanel);
    m_EditValueBtn->setObjectName(QStringLiteral("EditValueBtn"));
    m_EditValueBtn->resize(51, 21);

    m_OkBtn = new QPushButton(QStringLiteral("OK"), m_JoyPanel);
    m_OkBtn->setObjectName(QStringLiteral("OkBtn"));
    m_OkBtn->setGeometry(567, 454, 75, 25);
    // Enter presses the default button, so it closes the dialog and thereby saves.
    m_OkBtn->setDefault(true);

    m_Timer = new QTimer(this);
    m_Timer->setObjectName(QStringLiteral("Timer"));
    m_Timer->setInterval(kTimerInterval);

    m_btnParamsForm = new TJoyBtnParamsForm(this);

    // Must come after the controls exist, since it sets their values, and before the connections,
    // so that setting them runs no handler. With the connections made first, a file holding both
    // the Z zoom and a zoom button would open the warning box from the constructor.
    FormCreate();

    connect(m_EnabledBox, &QCheckBox::toggled, this, &TMainForm::EnabledBoxClick);
    connect(m_ZzoomBox, &QCheckBox::toggled, this, &TMainForm::ZzoomBoxClick);
    connect(m_ResetButton, &QPushButton::clicked, this, &TMainForm::ResetButtonClick);
    connect(m_OkBtn, &QPushButton::clicked, this, &TMainForm::OkBtnClick);
    connect(m_EditValueBtn, &QPushButton::clicked, this, &TMainForm::EditValueBtnClick);
    connect(m_BtnValueList, &JoyButtonGrid::currentRowChanged, this, &TMainForm::placeEditValueBtn);
    connect(m_BtnValueList, &JoyButtonGrid::scrolled, this, &TMainForm::placeEditValueBtn);
    connect(m_Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
    // The row chosen in FormCreate() was set before its signal was connected, so the button is
    // placed once by hand.
    placeEditValueBtn();
    m_Timer->start();
    // A zero delay puts the warning off until the event loop runs, so no message box opens inside
    // the constructor.
    if (!m_readProblem.isEmpty())
        QTimer::singleShot(0, this, &TMainForm::warnUnreadableSettings);
}

TMainForm::~TMainForm() = default;

QString TMainForm::settingsPath() const {
    return joystickSettingsPath(m_rootFolder);
}

void TMainForm::FormCreate() {
    const IniFile file(settingsPath());
    // The text also serves as a flag: when it is not empty, the constructor schedules a warning
    // and saveBeforeClosing() leaves the file alone.
    if (file.loadStatus() == IniFile::LoadStatus::Unreadable)
        m_readProblem = file.errorString();
    m_controller = JoystickController(loadJoystickSettings(file));
    const JoystickSettings& s = m_controller.settings();
    // From here on the spin boxes hold the current sensitivities; the controller's copies are
    // refreshed in FormDestroy().
    m_PanCoefEdit->setValue(s.xCoef);
    m_TiltCoefEdit->setValue(s.yCoef);
    m_ZzoomBox->setChecked(s.zType == kZoomByZAxis);
    m_EnabledBox->setChecked(s.enabled);
    // Row 0 is the heading, so row 1 is the first button.
    m_BtnValueList->setCurrentRow(1);
}

// Nothing is shown or hidden here; the next poll sees the changed flag and switches the panel.
void TMainForm::EnabledBoxClick() {
    m_controller.settings().enabled = m_EnabledBox->isChecked();
}

// Polls once and shows the outcome. Every status but Connected hides the panel, which uncovers the
// state label, and returns before the deflections are used, since those would be left from an
// earlier reading.
void TMainForm::TimerTimer() {
    const StepResult result = m_controller.step(m_joystick);
    if (result.status == JoystickStatus::Disabled) {
        m_JoyPanel->hide();
        m_StateLabel->clear();
        return;
    }
    if (result.status == JoystickStatus::NotConnected) {
        m_JoyPanel->hide();
        m_StateLabel->setText(kNotConnected);
        return;
    }
    if (result.status == JoystickStatus::DeviceUnusable) {
        m_JoyPanel->hide();
        // The controller reports only the kind of failure; the detail comes straight from the
        // source.
        m_StateLabel->setText(kNotConnected + QStringLiteral(" (") +
                              QString::fromStdString(m_joystick.accessProblem()) +
                              QStringLiteral(")"));
        return;
    }
    if (result.status == JoystickStatus::NoPermission) {
        m_JoyPanel->hide();
        m_StateLabel->setText(kNoAccess.arg(QString::fromStdString(m_joystick.accessProblem())));
        return;
    }
    m_JoyPanel->show();
    // Shown only while the Z axis drives the zoom; the direction follows DZ.
    const bool zoom = m_controller.zAxisZoom();
    // At DZ 0, which includes the whole dead zone, both indicators are hidden.
    m_ZteleBtn->setVisible(zoom && m_controller.dz() > 0);
    m_ZwideBtn->setVisible(zoom && m_controller.dz() < 0);
    // The table is repainted only when a button changed, while the arrow image is handed new
    // deflections after every reading.
    if (result.buttonsChanged)
        m_BtnValueList->viewport()->update();
    m_JoyImage->draw(m_controller.dx(), m_controller.dy(), m_controller.dz());
}

// Asks the user to centre the stick before anything is cleared; any answer other than OK leaves
// the calibration untouched.
void TMainForm::ResetButtonClick() {
    const Message ask{
        .caption = kWarningCaption,
        .text = kResetAsk,
        .buttons = MessageButtons::OkCancel,
        .icon = MessageIcon::Warning,
        .parent = this,
    };
    if (m_reporter.show(ask) != MessageResult::Ok)
        return;
    m_controller.resetCalibration();
    // Polling at once takes the centre while the stick still rests in the middle, before the
    // second box asks for the outermost positions. If this poll gets no reading, the next
    // successful one supplies the centre.
    TimerTimer();
    // The copy keeps caption, icon and parent; only the text and the buttons differ.
    Message done = ask;
    done.text = kResetDone;
    done.buttons = MessageButtons::Ok;
    m_reporter.show(done);
}

// Saving is not done here: close() leads to closeEvent(), which does it and may keep the window
// open.
void TMainForm::OkBtnClick() {
    close();
}

void TMainForm::EditValueBtnClick() {
    const int row = m_BtnValueList->currentRow();
    // The heading row and rows past the last button have no action code; for the others row - 1
    // stays within 0..31.
    if (row < 1 || row > kButtonCount)
        return;
    int& code = m_controller.settings().buttons[row - 1];
    m_btnParamsForm->SelectAssignment(row - 1, code, m_controller.zAxisZoom());
    // Repaints the table so that a newly chosen action shows.
    m_BtnValueList->viewport()->update();
}

// Refuses to turn on the Z axis zoom while some button has a zoom action. Unchecking the box skips
// the test and stores 0.
void TMainForm::ZzoomBoxClick() {
    if (m_ZzoomBox->isChecked() && m_controller.hasZoomButton()) {
        const Message warning{
            .caption = kWarningCaption,
            .text = kRemoveZoomButtons,
            .buttons = MessageButtons::Ok,
            .icon = MessageIcon::Warning,
            .parent = this,
        };
        m_reporter.show(warning);
        m_ZzoomBox->setChecked(false);  // runs this handler again, which clears the Z type
        return;
    }
    m_controller.settings().zType = m_ZzoomBox->isChecked() ? kZoomByZAxis : 0;
}

void TMainForm::BtnValueListDrawCell(QPainter& p, int column, int row, const QRect& rect) {
    const QPalette& pal = palette();
    const QColor panel = pal.color(QPalette::Window);
    const QColor buttonFace = pal.color(QPalette::Button);
    const QColor windowFrame = pal.color(QPalette::Shadow);
    const QColor buttonHighlight = pal.color(QPalette::Light);
    const QColor activeBorder = pal.color(QPalette::Mid);

    // The whole cell is first filled with the panel colour, because the rounded shape drawn later
    // leaves the corners uncovered.
    p.setPen(QPen(panel, 1));
    p.setBrush(panel);
    // A one-pixel outline is drawn one pixel past the rectangle's width and height, hence the
    // reduction by 1.
    p.drawRect(rect.adjusted(0, 0, -1, -1));

    // The heading row is drawn as a plain rectangle and returns, so the code below can use the row
    // as a button number.
    if (row == 0) {
        p.setPen(QPen(activeBorder, 1));
        p.setBrush(buttonFace);
        p.drawRect(rect.adjusted(0, 0, -1, -1));
        p.setFont(sized(font(), 10));
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(rect, Qt::AlignCenter,
                   column == 0 ? QStringLiteral("Кнопка") : QStringLiteral("Назначение"));
        return;
    }

    QColor textColour = pal.color(QPalette::ButtonText);
    // The order sets the priority: a pressed button is dark in both columns even on the current
    // row, and the current row is highlighted only in the second column.
    if (m_controller.isPressed(row)) {
        p.setPen(QPen(buttonFace, 1));
        p.setBrush(windowFrame);
        textColour = buttonHighlight;  // readable on the dark fill
    } else if (column == 1 && row == m_BtnValueList->currentRow()) {
        p.setPen(QPen(buttonFace, 1));
        p.setBrush(buttonHighlight);
    } else if (column == 1) {
        p.setPen(QPen(buttonHighlight, 1));
        p.setBrush(buttonFace);
    } else {
        p.setPen(QPen(windowFrame, 1));
        p.setBrush(buttonFace);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    // Moving the edges in by half a pixel centres the one-pixel line on whole pixels, which keeps
    // the straight sides sharp under antialiasing.
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.setFont(sized(font(), 8));
    p.setPen(textColour);
    p.setBrush(Qt::NoBrush);
    // The row is the button's number; its action code is one index lower.
    const QString text = column == 0 ? QString::number(row)
                                     : buttonActionText(m_controller.settings().buttons[row - 1]);
    p.drawText(rect.adjusted(0, 2, 0, 0), Qt::AlignHCenter | Qt::AlignTop, text);
}

void TMainForm::placeEditValueBtn() {
    const int line = m_BtnValueList->currentRow() - m_BtnValueList->topRow() + 1;
    const QRect viewport = m_BtnValueList->viewport()->geometry();
    const int right = m_BtnValueList->x() + viewport.x() + JoyButtonGrid::kColumnWidths[0] +
                      JoyButtonGrid::kColumnWidths[1];
    m_EditValueBtn->move(right - m_EditValueBtn->width() - 2,
                         m_BtnValueList->y() + line * JoyButtonGrid::kRowHeight + 1);
    // When the current row is scrolled out of view the line falls outside this range, and the
    // button is hidden instead of floating beside the table.
    m_EditValueBtn->setVisible(line >= 1 && line <= m_BtnValueList->visibleButtonRows());
    // The grid and the button are siblings in the panel, so the button has to stay above it in the
    // stacking order.
    m_EditValueBtn->raise();
}

// Fills in the form as parent, so callers give only what varies.
Message TMainForm::message(const QString& caption, const QString& text, MessageButtons buttons,
                           MessageIcon icon) {
    return Message{
        .caption = caption,
        .text = text,
        .buttons = buttons,
        .icon = icon,
        .parent = this,
    };
}

void TMainForm::warnUnreadableSettings() {
    m_reporter.show(message(kWarningCaption,
                            QStringLiteral("Файл настроек джойстика не прочитан:\n%1\n"
                                           "Причина: %2.\n\n"
                                           "Показаны настройки по умолчанию; при выходе из "
                                           "программы файл не будет перезаписан.")
                                .arg(QDir::toNativeSeparators(settingsPath()), m_readProblem),
                            MessageButtons::Ok, MessageIcon::Warning));
}

// Copies the sensitivities out of the spin boxes, makes the folder if needed and writes the file.
// On failure it returns false and puts the reason in *error when error is not null; calling it
// again is possible, which the retry loop in saveBeforeClosing() relies on.
bool TMainForm::FormDestroy(QString* error) {
    JoystickSettings& s = m_controller.settings();
    s.xCoef = m_PanCoefEdit->value();
    s.yCoef = m_TiltCoefEdit->value();
    // A fresh installation has no "Configs" yet: making it is part of saving. Only that
    // folder is made; the root folder was checked at start.
    const QString folder = QFileInfo(settingsPath()).absolutePath();
    std::error_code ec;
    // create_directory() also returns false, without an error code, when the folder already
    // exists, for instance if it appeared after the check. Only a set ec therefore counts as
    // failure.
    if (!QFileInfo::exists(folder) &&
        !std::filesystem::create_directory(folder.toStdString(), ec) && ec) {
        if (error)
            *error = QStringLiteral("папка \"%1\" не создана: %2")
                         .arg(QDir::toNativeSeparators(folder),
                              QString::fromStdString(systemErrorText(ec.value())));
        return false;
    }
    // The file is opened again instead of being kept from FormCreate(), so the values are stored
    // into its content as of now.
    IniFile file(settingsPath());
    storeJoystickSettings(s, file);
    if (file.save())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// Returns true when closing may go on, which covers a successful save, a chosen discard and a file
// left alone after a read failure. False means the user dismissed the error box and the window
// stays open.
bool TMainForm::saveBeforeClosing() {
    // Closing a visible dialog comes here twice, first from closeEvent() and then from done(). The
    // flag lets the second call pass without saving or asking again.
    if (m_closing)
        return true;
    // No poll may change the settings while they are saved or a box is open.
    m_Timer->stop();
    const QString path = QDir::toNativeSeparators(settingsPath());
    if (!m_readProblem.isEmpty()) {
        // What the file holds was never seen: writing would replace it with defaults.
        m_reporter.show(message(kWarningCaption,
                                QStringLiteral("Настройки не сохранены: файл\n%1\nне был "
                                               "прочитан при запуске программы, поэтому он не "
                                               "перезаписывается.\nПричина: %2.")
                                    .arg(path, m_readProblem),
                                MessageButtons::Ok, MessageIcon::Warning));
        m_closing = true;
        return true;
    }
    // Only the answer Retry goes round again; success and Discard leave with true, anything else
    // with false.
    for (;;) {
        QString error;
        if (FormDestroy(&error)) {
            m_closing = true;
            return true;
        }
        // Checked after the failed attempt, so the message can tell whether an earlier file is
        // still there.
        const QString onDisk = QFileInfo(settingsPath()).isFile()
                                   ? QStringLiteral("Файл на диске остался прежним.")
                                   : QStringLiteral("Файла на диске нет, и он не создан.");
        // Passing all three texts to one arg() call replaces them together, so a percent sign
        // inside the path or the reason is not taken for a placeholder.
        const MessageResult answer = m_reporter.show(
            message(QStringLiteral("Ошибка"),
                    QStringLiteral("Не удалось сохранить настройки джойстика в файл\n%1\n"
                                   "Причина: %2.\n\n"
                                   "%3 Устраните причину и нажмите \"Повторить\" или выйдите "
                                   "без сохранения.")
                        .arg(path, error, onDisk),
                    MessageButtons::RetryDiscard, MessageIcon::Critical));
        if (answer == MessageResult::Discard) {
            m_closing = true;
            return true;
        }
        if (answer != MessageResult::Retry) {
            // Closed without an answer: back to the window, nothing lost.
            m_Timer->start();
            return false;
        }
    }
}

// QDialog's accept() and reject() both end in done(), so this one check covers them; when saving
// is refused the base class is not called and the dialog stays open.
void TMainForm::done(int result) {
    if (saveBeforeClosing())
        QDialog::done(result);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A hidden dialog is not closed through done(); the settings are saved all the same.
    if (!saveBeforeClosing()) {
        event->ignore();
        return;
    }
    // For a visible dialog the base class calls reject() and so done(), where m_closing is already
    // set.
    QDialog::closeEvent(event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // A dialog would take Esc as cancel and close; this form has no cancel, and closing
    // it saves every change.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    // All other keys keep their usual dialog meaning, such as Enter for the default button.
    QDialog::keyPressEvent(event);
}

}  // namespace vesk::joystick

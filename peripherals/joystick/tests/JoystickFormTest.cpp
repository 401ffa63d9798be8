/*
 * Drives the joystick tool's form as a user would, with a scripted joystick, scripted answers to
 * the message boxes and a temporary root folder, then checks the widgets, the settings in memory
 * and the bytes on disk. Tests usually write a settings file first, since the form loads it while
 * it is constructed, then build the form and step its timer handler by hand. Leaving through OK or
 * close() triggers the save, after which the file is read back. Modal dialogs are operated from
 * zero-delay timers queued just before the call that opens them.
 */
#include "peripherals/common/IniFile.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/joystick/ButtonActions.h"
#include "peripherals/joystick/JoyBtnParamsForm.h"
#include "peripherals/joystick/JoyButtonGrid.h"
#include "peripherals/joystick/MainForm.h"
#include "peripherals/joystick/tests/ScriptedJoystick.h"
#include "testing/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <functional>
#include <memory>

namespace vesk::joystick {
namespace {

// Serves as the whole status text when no joystick is found, and as the beginning of it when a
// device fails with a reason.
const QString kNotConnected = QStringLiteral("Джойстик не подключен к компьютеру");

// googletest builds a new fixture for each test, so the folder, the joystick script and the
// recorded messages start fresh. The form is a local of the test body and is therefore destroyed
// before the joystick and reporter it refers to.
class JoystickFormTest : public ::testing::Test {
protected:
    // writeSettings() opens the file directly and QFile does not create folders, so "Configs" has
    // to be there first.
    void SetUp() override { ASSERT_TRUE(QDir(m_dir.path()).mkdir("Configs")); }

    QString settingsFile() const { return joystickSettingsPath(m_dir.path()); }
    // Replaces the whole file, because WriteOnly truncates. The bytes are flushed when QFile goes
    // out of scope, so a form made after this call reads them in full.
    void writeSettings(const QByteArray& bytes) {
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readSettings() const { return readSettingsAt(settingsFile()); }
    // Returns a marker when the file cannot be opened, so that a missing file is told apart from
    // an empty one in a comparison.
    static QByteArray readSettingsAt(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The form with its timer stopped: tests call the timer step themselves.
    std::unique_ptr<TMainForm> makeForm(const QString& root = QString()) {
        // An empty root stands for the fixture's own folder; tests that need another installation
        // pass its path.
        auto form = std::make_unique<TMainForm>(root.isEmpty() ? m_dir.path() : root, m_joystick,
                                                m_reporter);
        // Stopped before an event loop can run, so no tick slips in between the steps of a test. A
        // timer found active later must have been started again by the form.
        form->findChild<QTimer*>("Timer")->stop();
        return form;
    }
    template <typename T>
    static T* child(TMainForm& form, const char* name) {
        // Looks the widget up by object name and type through the whole tree below the form. A
        // wrong name is reported by EXPECT, since ASSERT cannot be used in a function that returns
        // a value.
        T* widget = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir m_dir;
    ScriptedJoystick m_joystick;
    ScriptedMessageReporter m_reporter;
};

TEST_F(JoystickFormTest, ShowsWhenNoJoystickIsConnected) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    // The label still holds its initial text here, because the status is first worked out by a
    // timer step.
    EXPECT_EQ(child<QLabel>(*form, "StateLabel")->text(), QStringLiteral("Статус"));
    form->TimerTimer();
    EXPECT_EQ(child<QLabel>(*form, "StateLabel")->text(), kNotConnected);
    // isHidden() tells the panel's own state. isVisible() would be false in any case while the
    // form itself has not been shown.
    EXPECT_TRUE(child<QWidget>(*form, "JoyPanel")->isHidden());

    // The next timer step picks up the joystick, with no need to build the form again.
    m_joystick.hold(64, 64, 64);  // plugged in
    form->TimerTimer();
    EXPECT_FALSE(child<QWidget>(*form, "JoyPanel")->isHidden());
}

TEST_F(JoystickFormTest, DisabledToolHidesItsPanelAndReadsNothing) {
    m_joystick.hold(64, 64, 64);
    auto form = makeForm();  // no file: disabled
    EXPECT_FALSE(child<QCheckBox>(*form, "EnabledBox")->isChecked());
    form->TimerTimer();
    EXPECT_TRUE(child<QWidget>(*form, "JoyPanel")->isHidden());
    EXPECT_EQ(child<QLabel>(*form, "StateLabel")->text(), QString());
    // The script counts its reads, which shows that a disabled tool leaves the device alone rather
    // than just hiding the result.
    EXPECT_EQ(m_joystick.reads, 0);

    // click() toggles the box and emits clicked() as a user's click does, so the form's handler
    // runs and the setting changes at once, before the next timer step.
    child<QCheckBox>(*form, "EnabledBox")->click();
    EXPECT_TRUE(form->controller().settings().enabled);
    form->TimerTimer();
    EXPECT_FALSE(child<QWidget>(*form, "JoyPanel")->isHidden());
}

// The sensitivity narrows the axis range in memory and is taken out again on saving. With Mid=64
// and Coef=50, the half-range 64 becomes 32, so 0..128 is held as 32..96. Saving X at 50 divides
// 32 by 0.5 and gives 0..128 back.
TEST_F(JoystickFormTest, SpinEditsCarryTheSensitivityIntoTheFile) {
    writeSettings(
        "[X]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=50\r\n"
        "[Y]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=50\r\n");
    auto form = makeForm();
    EXPECT_EQ(child<QSpinBox>(*form, "PanCoefEdit")->value(), 50);
    EXPECT_EQ(child<QSpinBox>(*form, "TiltCoefEdit")->value(), 50);
    EXPECT_EQ(form->controller().settings().x.min, 32);
    EXPECT_EQ(form->controller().settings().x.max, 96);
    // Changing the coefficient leaves the range in memory at 32..96. Saving Y at 100 then divides
    // by 1, so 32 and 96 go into the file as they are.
    child<QSpinBox>(*form, "TiltCoefEdit")->setValue(100);
    child<QPushButton>(*form, "OkBtn")->click();

    IniFile saved(settingsFile());
    // The default of -1 differs from the expected values, so a key that was not written cannot
    // pass for a correct one, not even where 0 is expected.
    EXPECT_EQ(saved.readInteger("X", "Min", -1), 0);
    EXPECT_EQ(saved.readInteger("X", "Max", -1), 128);
    EXPECT_EQ(saved.readInteger("X", "Coef", -1), 50);
    EXPECT_EQ(saved.readInteger("Y", "Min", -1), 32);
    EXPECT_EQ(saved.readInteger("Y", "Max", -1), 96);
    EXPECT_EQ(saved.readInteger("Y", "Coef", -1), 100);
    EXPECT_TRUE(m_reporter.shown().empty());
}

TEST_F(JoystickFormTest, ClosingWritesTheWholeFile) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    // Array indexes start at 0 and the file's keys at 1, so buttons[1] appears below as "2=20021".
    form->controller().settings().buttons[1] = kFocusNearer;
    form->close();
    // The file held just the Joy section, so the other sections show the defaults: axes at 0..128
    // with the middle at 64, and buttons at 0. X and Y carry Coef, while Z carries type instead.
    QByteArray expected =
        "[Joy]\r\nEnabled=1\r\n"
        "[X]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=100\r\n"
        "[Y]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=100\r\n"
        "[Z]\r\nMin=0\r\nMax=128\r\nMid=64\r\ntype=0\r\n"
        "[Buttons]\r\n1=0\r\n2=20021\r\n";
    // Keys 1 and 2 are spelled out above; the loop adds the remaining 30 of the 32 button keys.
    for (int i = 3; i <= 32; ++i)
        expected += QByteArray::number(i) + "=0\r\n";
    EXPECT_EQ(readSettings(), expected);
}

// A plain QDialog rejects itself on Esc. Here the window must stay and the file must keep its
// bytes, while OK on the same form still saves and closes.
TEST_F(JoystickFormTest, EscNeitherClosesNorSaves) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    form->show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the checks below need no event loop.
    QApplication::sendEvent(form.get(), &esc);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(readSettings(), QByteArray("[Joy]\r\nEnabled=1\r\n"));
    child<QPushButton>(*form, "OkBtn")->click();
    EXPECT_FALSE(form->isVisible());
    // The initial file has no Buttons section, so finding one proves that OK wrote the file.
    EXPECT_TRUE(readSettings().contains("[Buttons]"));
}

TEST_F(JoystickFormTest, TheFirstExitOfAFreshInstallationMakesItsConfigsFolder) {
    QTemporaryDir bare;  // no "Configs" folder yet
    auto form = makeForm(bare.path());
    // The value differs from the default used when reading back, so finding true on disk proves
    // the setting was saved.
    form->controller().settings().enabled = true;
    form->close();
    EXPECT_TRUE(m_reporter.shown().empty());
    EXPECT_TRUE(QFileInfo(QDir(bare.path()).filePath("Configs")).isDir());
    EXPECT_TRUE(IniFile(joystickSettingsPath(bare.path())).readBool("Joy", "Enabled", false));
}

// Answers each box with what the test's function says, after looking at the form.
class AnsweringReporter final : public MessageReporter {
public:
    // The function is called while the form is still inside its save, so it can inspect the window
    // and change the disk between two attempts.
    explicit AnsweringReporter(std::function<MessageResult(const Message&)> answer)
        : m_answer(std::move(answer)) {}
    // Records the message before asking for the answer, so a test function that looks at the list
    // finds the current box in it.
    MessageResult show(const Message& message) override {
        shown.push_back(message);
        return m_answer(message);
    }
    std::vector<Message> shown;

private:
    std::function<MessageResult(const Message&)> m_answer;
};

// Ways a save can fail at exit although the file was read (or missing) at start.
struct SaveFailure {
    const char* name;
    bool oldFile;                                      // a file was there at start
    std::function<void(const QString& root)> breakIt;  // after the start
    // Undoes breakIt, so that the next attempt to save can succeed.
    std::function<void(const QString& root)> mendIt;
    // Part of the message that explains why the save failed, kept as UTF-8.
    const char* reason;
    // The sentence that tells the user what is on the disk now: no file, or the old one unchanged.
    const char* onDisk;
};

// Each case starts the form on a readable or missing file, breaks the disk, then presses OK. The
// first save and the first retry fail, the second box's answer mends the disk, and the third
// attempt succeeds, which makes two boxes in all.
TEST_F(JoystickFormTest, FailedSaveOffersToRetryOrToLeaveAndKeepsTheOldFile) {
    const QByteArray old = "[Joy]\r\nEnabled=1\r\n";
    const auto configsFile = [](const QString& root) {
        // rmdir() removes an empty folder only, which is why this case starts without a settings
        // file.
        QDir(root).rmdir("Configs");
        QFile file(QDir(root).filePath("Configs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const auto configsFolder = [](const QString& root) {
        QFile::remove(QDir(root).filePath("Configs"));
        QDir(root).mkdir("Configs");
    };
    const SaveFailure cases[] = {
        {"a file in place of the Configs folder", false, configsFile, configsFolder,
         "не является папкой", "Файла на диске нет, и он не создан."},
        {"a folder in place of the file", true,
         [](const QString& root) {
             // The file has to go first, as a folder cannot be created under a name that is taken.
             QFile::remove(joystickSettingsPath(root));
             QDir(root).mkpath("Configs/VeskCamJoy.cfg");
         },
         [](const QString& root) { QDir(root).rmdir("Configs/VeskCamJoy.cfg"); },
         "на месте файла находится папка", "Файла на диске нет, и он не создан."},
        {"a read-only file", true,
         [](const QString& root) {
             // Both the file and its folder lose the write right. A read-only file alone could
             // still be replaced by renaming another over it, which needs write access to the
             // folder and not to the file.
             QFile::setPermissions(joystickSettingsPath(root), QFile::ReadOwner);
             QFile::setPermissions(QDir(root).filePath("Configs"),
                                   QFile::ReadOwner | QFile::ExeOwner);
         },
         [](const QString& root) {
             // Giving the folder its write right back also lets QTemporaryDir delete the contents
             // at the end of the case.
             QFile::setPermissions(QDir(root).filePath("Configs"),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             QFile::setPermissions(joystickSettingsPath(root),
                                   QFile::ReadOwner | QFile::WriteOwner);
         },
         "защищён от записи", "Файл на диске остался прежним."},
    };
    for (const SaveFailure& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString(c.name) == "a read-only file" && ::geteuid() == 0)
            continue;  // rights do not stop the superuser
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkdir("Configs"));
        const QString path = joystickSettingsPath(root.path());
        if (c.oldFile) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        int asked = 0;
        // The form and the reporter need each other: the answering function looks at the form, and
        // the form's constructor takes the reporter. The pointer is therefore declared first and
        // filled once the reporter exists.
        std::unique_ptr<TMainForm> form;
        AnsweringReporter reporter([&](const Message& message) {
            ++asked;
            EXPECT_EQ(message.caption, QStringLiteral("Ошибка"));
            EXPECT_EQ(message.buttons, MessageButtons::RetryDiscard);
            // The path is compared with the platform's own separators, the way the message shows
            // it.
            EXPECT_TRUE(message.text.contains(QDir::toNativeSeparators(path)));
            EXPECT_TRUE(message.text.contains(QString::fromUtf8(c.reason)))
                << message.text.toStdString();
            EXPECT_TRUE(message.text.contains(QString::fromUtf8(c.onDisk)))
                << message.text.toStdString();
            EXPECT_TRUE(form->isVisible()) << "the window stays open while it asks";
            if (asked == 1)
                return MessageResult::Retry;  // still broken: asked again
            // Mending from inside the answer puts it between the failed second attempt and the
            // third one.
            c.mendIt(root.path());
            return MessageResult::Retry;
        });
        form = std::make_unique<TMainForm>(root.path(), m_joystick, reporter);
        form->show();
        // Gives the save something recognisable to write; the last check of the loop looks for it
        // under key 1.
        form->controller().settings().buttons[0] = kZoomIn;
        c.breakIt(root.path());

        // The click returns when the handler is done, with the boxes, the retries and the closing
        // behind it, so the results can be checked directly.
        child<QPushButton>(*form, "OkBtn")->click();
        EXPECT_EQ(asked, 2);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(IniFile(path).readInteger("Buttons", "1", 0) == kZoomIn);
    }
}

// Closing the error box without an answer returns to the window, whereas Discard lets it close. In
// neither case is the obstacle on the disk touched.
TEST_F(JoystickFormTest, LeavingWithoutSavingKeepsTheOldFile) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    form->show();
    form->controller().settings().buttons[0] = kZoomIn;
    // Putting a folder where the file was, after the form has read it, makes the save at exit
    // fail.
    QFile::remove(settingsFile());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("Configs/VeskCamJoy.cfg"));

    m_reporter.queueAnswer(MessageResult::Closed);  // the box closed without an answer
    form->close();
    EXPECT_TRUE(form->isVisible()) << "nothing is lost: back to the window";
    // makeForm() stopped this timer, so it can be active here only because the form started
    // polling again on staying open.
    EXPECT_TRUE(form->findChild<QTimer*>("Timer")->isActive());

    m_reporter.queueAnswer(MessageResult::Discard);
    child<QPushButton>(*form, "OkBtn")->click();
    EXPECT_FALSE(form->isVisible());
    // One box for each attempt to leave: close() and then OK.
    ASSERT_EQ(m_reporter.shown().size(), 2u);
    EXPECT_TRUE(QFileInfo(settingsFile()).isDir());
}

// Files that are there but cannot be read, and the reason the tool gives.
struct UnreadableCase {
    const char* name;
    // Puts the unreadable object at the settings path before the form is built.
    std::function<void(const QString& path)> make;
    const char* reason;
};

// A settings path that cannot be read gives one warning after the start and one note at exit. The
// form runs on defaults meanwhile, and what is on the disk must come through unchanged.
TEST_F(JoystickFormTest, UnreadableSettingsAreReportedAtStartAndNeverReplaced) {
    const UnreadableCase cases[] = {
        {"a folder", [](const QString& path) { QDir().mkpath(path); },
         "на месте файла находится папка"},
        {"too large",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Makes the file one byte longer than the limit without writing any contents.
             ASSERT_TRUE(file.resize(IniFile::kMaxFileSize + 1));
         },
         "файл слишком велик"},
        {"UTF-16",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The length is given because the text holds zero bytes: 2 for the byte order mark
             // and 5 characters of 2 bytes make 12. Without it the array would end at the first
             // zero, after 3 bytes.
             file.write(QByteArray("\xFF\xFE[\0J\0o\0y\0]\0", 12));
         },
         "UTF-16"},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkdir("Configs"));
        const QString path = joystickSettingsPath(root.path());
        c.make(path);
        const QFileInfo before(path);
        // A folder has no bytes to compare, so the content is kept for plain files and the folder
        // case is checked by its type.
        const QByteArray bytesBefore = before.isFile() ? readSettingsAt(path) : QByteArray();

        // A reporter for each case keeps the message counts below from adding up across the loop.
        ScriptedMessageReporter reporter;
        auto form = std::make_unique<TMainForm>(root.path(), m_joystick, reporter);
        form->show();
        // The warning comes once the event loop runs, not from the constructor, so the test has to
        // wait for it.
        test::waitFor([&reporter] { return !reporter.shown().empty(); });
        ASSERT_EQ(reporter.shown().size(), 1u) << "told at start, not at exit";
        const Message& warning = reporter.shown()[0];
        EXPECT_EQ(warning.caption, QStringLiteral("Предупреждение"));
        EXPECT_TRUE(warning.text.contains(QDir::toNativeSeparators(path)));
        EXPECT_TRUE(warning.text.contains(QString::fromUtf8(c.reason)))
            << warning.text.toStdString();
        EXPECT_FALSE(form->controller().settings().enabled);  // the defaults

        // Gives the session a change that would be saved if the form were willing to write.
        form->controller().settings().enabled = true;
        child<QPushButton>(*form, "OkBtn")->click();
        EXPECT_FALSE(form->isVisible());
        // The second box is the note at exit. The window has closed all the same, so an unreadable
        // file does not hold the user in the tool.
        ASSERT_EQ(reporter.shown().size(), 2u);
        const QString notSaved = reporter.shown()[1].text;
        EXPECT_TRUE(notSaved.startsWith(QStringLiteral("Настройки не сохранены")));
        EXPECT_TRUE(notSaved.contains(QString::fromUtf8(c.reason))) << notSaved.toStdString();
        // The reason is put into a sentence that may have brackets of its own; doubled closing
        // brackets would show that they were nested.
        EXPECT_FALSE(notSaved.contains(QStringLiteral("))"))) << notSaved.toStdString();
        // Looked up with a new QFileInfo, because an existing object may keep what it read
        // earlier.
        EXPECT_EQ(QFileInfo(path).isDir(), before.isDir());
        if (before.isFile()) {
            EXPECT_EQ(readSettingsAt(path), bytesBefore);
        }
    }
}

// What counts is whether the file could be read at the start. The form holds defaults here, so
// saving them would wipe out the settings that appeared later, even though the path can be written
// by then.
TEST_F(JoystickFormTest, AFileReadableOnlyAfterTheStartIsNotReplacedEither) {
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("Configs/VeskCamJoy.cfg"));
    auto form = makeForm();
    test::waitFor([this] { return !m_reporter.shown().empty(); });
    // Meanwhile someone puts the real settings in place.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir("Configs/VeskCamJoy.cfg"));
    // The content differs from the defaults and lacks most sections, so any save by the form would
    // change its bytes.
    writeSettings("[Joy]\r\nEnabled=1\r\n[X]\r\nMin=5\r\n");
    form->close();
    EXPECT_EQ(readSettings(), QByteArray("[Joy]\r\nEnabled=1\r\n[X]\r\nMin=5\r\n"));
}

TEST_F(JoystickFormTest, AnUnusableDeviceIsNamedWithTheReason) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    m_joystick.fail("/dev/input/event9: нет такого файла или папки");
    form->TimerTimer();
    // The reason given by the device follows the usual text in brackets, so the user sees which
    // device failed and why.
    EXPECT_EQ(child<QLabel>(*form, "StateLabel")->text(),
              kNotConnected + QStringLiteral(" (/dev/input/event9: нет такого файла или папки)"));
    EXPECT_TRUE(child<QWidget>(*form, "JoyPanel")->isHidden());
}

// Refused access has a message of its own that names the rights needed, instead of the "not
// connected" text. Once the device can be read, the next timer step brings the panel back.
TEST_F(JoystickFormTest, RefusedAccessIsToldWithWhatToDo) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    m_joystick.refuse("/dev/input/event4: отказано в доступе");
    form->TimerTimer();
    EXPECT_TRUE(child<QWidget>(*form, "JoyPanel")->isHidden());
    EXPECT_EQ(child<QLabel>(*form, "StateLabel")->text(),
              QStringLiteral("Нет доступа к устройствам ввода (/dev/input/event4: отказано в "
                             "доступе): джойстик не виден программе. Нужны права на чтение "
                             "/dev/input/event* (группа input)."));
    m_joystick.hold(64, 64, 64);
    form->TimerTimer();
    EXPECT_FALSE(child<QWidget>(*form, "JoyPanel")->isHidden());
}

TEST_F(JoystickFormTest, CalibrationResetAsksAndTakesTheCentre) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    m_joystick.hold(30000, 31000, 32000);

    // Cancel at the first box must end the reset there: one box shown and the calibration as it
    // was. The middle of 64 is the default, since the file has no X section.
    m_reporter.queueAnswer(MessageResult::Cancel);
    form->ResetButtonClick();
    ASSERT_EQ(m_reporter.shown().size(), 1u);
    EXPECT_EQ(form->controller().settings().x.mid, 64);  // cancelled: nothing changed

    // Clears the cancelled round, so the indexes below count from the first box of the second one.
    m_reporter.clear();
    m_reporter.queueAnswer(MessageResult::Ok);
    child<QPushButton>(*form, "ResetButton")->click();
    ASSERT_EQ(m_reporter.shown().size(), 2u);
    const Message& ask = m_reporter.shown()[0];
    EXPECT_EQ(ask.caption, QStringLiteral("Предупреждение"));
    EXPECT_EQ(ask.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(ask.text, QStringLiteral("Настойки для X,Y,Z координаты буду сброшены. \r\n"
                                       "Выставить джойстик \r\nв средние положения по осям "
                                       "X,Y,Z !!!\r\nПосле этого нажмите OK"));
    const Message& done = m_reporter.shown()[1];
    EXPECT_EQ(done.caption, QStringLiteral("Предупреждение"));
    EXPECT_EQ(done.buttons, MessageButtons::Ok);
    EXPECT_EQ(done.text,
              QStringLiteral("Настойки для X,Y,Z координаты буду сброшены. \r\n"
                             "Для продолжения калибровки необходимо будет выставить джойстик "
                             "\r\nво все крайние координаты по осям X,Y,Z \r\n"
                             "Убедитесь в правильности отображения стрелки на картинке \r\n"
                             "при управлении джойстиком после калибровки"));
    const JoystickSettings& s = form->controller().settings();
    // The reset takes the position held at that moment as minimum, maximum and middle alike. The
    // ranges start with no width and grow as the stick is moved.
    EXPECT_EQ(s.x, (AxisCalibration{30000, 30000, 30000, true}));
    EXPECT_EQ(s.y, (AxisCalibration{31000, 31000, 31000, true}));
    EXPECT_EQ(s.z, (AxisCalibration{32000, 32000, 32000, true}));

    // X moves 6000 above its middle while Y stays. One timer step widens the X maximum from 30000
    // to 36000 and gives a dx of 95 for a stick standing at that new maximum.
    m_joystick.hold(36000, 31000, 40000);
    form->TimerTimer();
    EXPECT_EQ(form->controller().settings().x.max, 36000);
    EXPECT_EQ(form->controller().dx(), 95);
}

// With the middle at 64, a Z of 128 shows the tele button and a Z of 0 the wide one. The form is
// shown first because isVisible() also depends on the parent windows.
TEST_F(JoystickFormTest, ZoomButtonsShowTheZDirectionOnlyWithZAxisZoom) {
    writeSettings("[Joy]\r\nEnabled=1\r\n[Z]\r\nMin=0\r\nMax=128\r\nMid=64\r\ntype=20010\r\n");
    auto form = makeForm();
    form->show();
    EXPECT_TRUE(child<QCheckBox>(*form, "ZzoomBox")->isChecked());
    auto* tele = child<QToolButton>(*form, "ZteleBtn");
    auto* wide = child<QToolButton>(*form, "ZwideBtn");
    m_joystick.hold(64, 64, 128);
    form->TimerTimer();
    EXPECT_TRUE(tele->isVisible());
    EXPECT_FALSE(wide->isVisible());
    m_joystick.hold(64, 64, 0);
    form->TimerTimer();
    EXPECT_FALSE(tele->isVisible());
    EXPECT_TRUE(wide->isVisible());
    // Switching the Z-axis zoom off takes effect on the indicators by the next timer step,
    // although Z is still held at 0.
    child<QCheckBox>(*form, "ZzoomBox")->click();
    form->TimerTimer();
    EXPECT_FALSE(wide->isVisible());
    EXPECT_FALSE(tele->isEnabled());
}

// Zoom may come from the Z axis or from buttons, not from both. Key 5 in the file is buttons[4],
// and its code 20012 is a zoom action, so the click is refused with a warning, the box unchecks
// itself and zType stays 0.
TEST_F(JoystickFormTest, ZAxisZoomIsRefusedWhileAButtonZooms) {
    writeSettings("[Buttons]\r\n5=20012\r\n");
    auto form = makeForm();
    auto* box = child<QCheckBox>(*form, "ZzoomBox");
    box->click();
    ASSERT_EQ(m_reporter.shown().size(), 1u);
    EXPECT_EQ(m_reporter.shown()[0].caption, QStringLiteral("Предупреждение"));
    EXPECT_EQ(m_reporter.shown()[0].text,
              QStringLiteral("Удалите настройки \"Масштаб\" для функциональных кнопок джойстика"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(form->controller().settings().zType, 0);

    // With the zoom code replaced by a focus code nothing stands in the way, so the same click is
    // accepted and the message count stays at 1.
    form->controller().settings().buttons[4] = kFocusFarther;
    box->click();
    EXPECT_EQ(m_reporter.shown().size(), 1u);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(form->controller().settings().zType, kZoomByZAxis);
}

struct ChoiceCase {
    int code;
    const char* radio;  // the radio button checked when the dialog opens
    // Camera number shown in the dialog; it is 1 when the code does not name a camera.
    int camEdit;
    // Code the dialog returns when nothing is changed. It equals the given code for known actions
    // and is 0 for codes the dialog does not know.
    int codeAfterOk;
    const char16_t* gridText;
};

// Checks the dialog's selection and the grid's text for the same code. Camera numbers are taken up
// to 2049; 2050, the Z-axis type 20010 and negative codes count as no assignment.
TEST_F(JoystickFormTest, ButtonCodesMatchDialogChoicesAndGridTexts) {
    const ChoiceCase cases[] = {
        {0, "RadioButton1", 1, 0, u""},
        {17, "RadioButton2", 17, 17, u"Камера № 17"},
        {1, "RadioButton2", 1, 1, u"Камера № 1"},
        {2049, "RadioButton2", 2049, 2049, u"Камера № 2049"},
        {2050, "RadioButton1", 1, 0, u""},   // unknown code
        {20010, "RadioButton1", 1, 0, u""},  // the Z type, no button code
        {-3, "RadioButton1", 1, 0, u""},
        {20001, "RadioButton3", 1, 20001, u"+ № камеры"},
        {20002, "RadioButton4", 1, 20002, u"- № камеры"},
        {20011, "RadioButton5", 1, 20011, u"+ Масштаб"},
        {20012, "RadioButton6", 1, 20012, u"- Масштаб"},
        {20021, "RadioButton7", 1, 20021, u"+ Фокус"},
        {20022, "RadioButton8", 1, 20022, u"- Фокус"},
        {20031, "RadioButton9", 1, 20031, u"+ Диафрагма"},
        {20032, "RadioButton10", 1, 20032, u"- Диафрагма"},
    };
    auto form = makeForm();
    TJoyBtnParamsForm& dialog = form->btnParamsForm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // One dialog serves all the cases, so prepare() must replace everything left from the last
        // one: after 2049 the camera edit has to return to 1 for 2050. Index 4 gives button 5 in
        // the title.
        dialog.prepare(4, c.code, false);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Выбор назначения  кнопки №5"));
        auto* radio = dialog.findChild<QRadioButton*>(QLatin1String(c.radio));
        ASSERT_NE(radio, nullptr);
        EXPECT_TRUE(radio->isChecked());
        EXPECT_EQ(dialog.camEdit()->value(), c.camEdit);
        EXPECT_EQ(dialog.chosenCode(), c.codeAfterOk);
        EXPECT_EQ(buttonActionText(c.code), QString::fromUtf16(c.gridText));
    }
}

TEST_F(JoystickFormTest, DialogOffersNoZoomWhileTheZAxisZooms) {
    auto form = makeForm();
    TJoyBtnParamsForm& dialog = form->btnParamsForm();
    dialog.prepare(0, 0, true);
    EXPECT_FALSE(dialog.radioButton(AssignmentChoice::ZoomIn)->isEnabled());
    EXPECT_FALSE(dialog.radioButton(AssignmentChoice::ZoomOut)->isEnabled());
    EXPECT_TRUE(dialog.radioButton(AssignmentChoice::FocusNearer)->isEnabled());
    // The same dialog is prepared again, which shows that the zoom choices are enabled anew and do
    // not stay off after one use.
    dialog.prepare(0, 0, false);
    EXPECT_TRUE(dialog.radioButton(AssignmentChoice::ZoomIn)->isEnabled());
    EXPECT_EQ(dialog.radioButton(AssignmentChoice::PreviousCamera)->text(),
              QStringLiteral("Уменьшение № камеры"));
}

TEST_F(JoystickFormTest, EditValueButtonAssignsTheCurrentRowsButton) {
    auto form = makeForm();
    form->show();
    auto* grid = child<JoyButtonGrid>(*form, "BtnValueList");
    auto* editButton = child<QPushButton>(*form, "EditValueBtn");
    // Row 0 holds the headings, so row 3 is button 3 and its code is buttons[2].
    grid->setCurrentRow(3);
    // The edit button moves with the current row: three row heights below the top of the grid,
    // plus one pixel.
    EXPECT_EQ(editButton->y(), grid->y() + 3 * JoyButtonGrid::kRowHeight + 1);

    // The dialog runs modally: choose "Фокус: ближе" and close it as the user would.
    QTimer::singleShot(0, [&form] {
        // Runs inside the dialog's own event loop, since click() on the edit button does not
        // return until the dialog is closed.
        TJoyBtnParamsForm& dialog = form->btnParamsForm();
        dialog.radioButton(AssignmentChoice::FocusNearer)->click();
        dialog.findChild<QPushButton*>("OkBtn")->click();
    });
    editButton->click();
    EXPECT_EQ(form->controller().settings().buttons[2], kFocusNearer);
    EXPECT_EQ(form->btnParamsForm().windowTitle(), QStringLiteral("Выбор назначения  кнопки №3"));

    // Closing with the window's close box takes the choice all the same.
    form->controller().settings().buttons[2] = 17;
    // The dialog opens on camera 17, and leaving through reject() stores that selection, so the
    // code is still 17.
    QTimer::singleShot(0, [&form] { form->btnParamsForm().reject(); });
    editButton->click();
    EXPECT_EQ(form->controller().settings().buttons[2], 17);
}

TEST_F(JoystickFormTest, PressedButtonRowIsDrawnDarkUntilReleased) {
    writeSettings("[Joy]\r\nEnabled=1\r\n");
    auto form = makeForm();
    form->show();
    auto* grid = child<JoyButtonGrid>(*form, "BtnValueList");
    // Keeps the selection on row 1, so that the darkness of row 2 can come from the pressed button
    // alone.
    grid->setCurrentRow(1);
    // Grabs the grid as it is painted now and returns the grey level, 0 for black to 255 for
    // white, of a point 5 pixels inside the cell's left edge at half its height.
    const auto shade = [grid](int column, int row) {
        const QImage image = grid->viewport()->grab().toImage();
        const QRect cell = grid->cellRect(column, row);
        return qGray(image.pixel(cell.left() + 5, cell.center().y()));
    };
    // Bit 0 stands for button 1, so 1u << 1 is button 2, drawn in row 2.
    m_joystick.hold(64, 64, 64, 1u << 1);  // button 2
    form->TimerTimer();
    // Row 3 is neither pressed nor selected and serves as the reference for an ordinary cell.
    const int light = shade(0, 3);
    EXPECT_GT(light, 200);
    // Both columns are checked, because the whole row has to darken and not just the button's
    // number.
    EXPECT_LT(shade(0, 2), light - 80);
    EXPECT_LT(shade(1, 2), light - 80);
    EXPECT_GT(shade(1, 1), 200);  // the selected row is light
    m_joystick.hold(64, 64, 64, 0);
    form->TimerTimer();
    EXPECT_EQ(shade(0, 2), light);
    EXPECT_GT(shade(1, 2), 200);
}

// The folder comes from a macro joined to the "/" literal at compile time. A file that cannot be
// opened fails the test by name.
QByteArray dataFile(const char* name) {
    QFile file(QStringLiteral(VESK_JOYSTICK_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A whole session on a file that VeskCenter's installation already holds: calibration,
// sensitivity, two buttons assigned in the dialog and the Z-axis zoom switched on. The
// file written at exit is compared byte for byte with the expected one: other sections,
// comments, key order and 1251 text kept, new keys after their section's last key, new
// sections at the end in the tool's order.
TEST_F(JoystickFormTest, ASessionWritesTheExpectedFile) {
    // The form reads the file in its constructor, so the input must be in place before makeForm().
    writeSettings(dataFile("VeskCamJoy.input.cfg"));
    auto form = makeForm();
    form->show();
    child<QCheckBox>(*form, "EnabledBox")->click();

    // The reset below takes this position as the centre, so it has to be held before the button is
    // clicked.
    m_joystick.hold(32767, 32767, 32767);
    child<QPushButton>(*form, "ResetButton")->click();  // both boxes answered with OK
    // Visits both ends of the 16-bit range and returns to the centre. The steps widen the ranges,
    // which the reset left at 32767..32767, to 0..65535 on the three axes.
    for (std::uint32_t position : {0u, 65535u, 32767u}) {
        m_joystick.hold(position, position, position);
        form->TimerTimer();
    }
    // Set after the calibration, so these coefficients are the ones in effect when the file is
    // written.
    child<QSpinBox>(*form, "PanCoefEdit")->setValue(50);
    child<QSpinBox>(*form, "TiltCoefEdit")->setValue(80);

    // Assigns an action through the real dialog. The button number can be used as the row, because
    // the heading takes row 0.
    const auto assign = [&form](int button, AssignmentChoice choice) {
        form->findChild<JoyButtonGrid*>("BtnValueList")->setCurrentRow(button);
        // Queued before the dialog opens, as EditValueBtnClick() blocks until it closes. The
        // choice is captured by value for the delayed call.
        QTimer::singleShot(0, [&form, choice] {
            TJoyBtnParamsForm& dialog = form->btnParamsForm();
            dialog.radioButton(choice)->click();
            dialog.findChild<QPushButton*>("OkBtn")->click();
        });
        form->EditValueBtnClick();
    };
    assign(2, AssignmentChoice::FocusNearer);
    assign(7, AssignmentChoice::None);  // the zoom button goes, so the Z axis may zoom
    child<QCheckBox>(*form, "ZzoomBox")->click();
    child<QPushButton>(*form, "OkBtn")->click();

    EXPECT_EQ(m_reporter.shown().size(), 2u) << "the two calibration boxes, no warning";
    // Comparing whole files also catches changes in order, spacing and line ends that reading
    // single keys would miss.
    EXPECT_EQ(readSettings(), dataFile("VeskCamJoy.expected.cfg"));
}

}  // namespace
}  // namespace vesk::joystick

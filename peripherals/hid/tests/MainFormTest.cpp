/*
 * Drives the reader and users window as a person with a key reader would, but with scripted keys,
 * a manual clock and scripted answers to messages. A test writes files into a HidRoot folder,
 * calls open() to build the form over them, then mixes key presses and button clicks with step(),
 * which runs one timer pass. Much of what the window shows is refreshed on such a pass, so many
 * checks need a step() first. Results are read from child widgets found by name, from the bytes of
 * the files and from the recorded messages.
 */
#include "HidFiles.h"

#include "peripherals/common/KeyboardSource.h"
#include "peripherals/common/MessageReporter.h"
#include "peripherals/hid/MainForm.h"
#include "qtcommon/Clock.h"
#include "testing/EventLoopWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace vesk::test {
namespace {

// The sample user records are written with this constant and bound keys are read back with it. It
// has to equal the one the form falls back to when the tool settings name none, or the decoded
// codes would not match.
constexpr std::uint8_t kXor = kDefaultKeyXor;
// Ids are hexadecimal here and on the form, but decimal in the settings file: 0x08FF is 8 * 256 +
// 255 = 2303, the VID in kReaderSetConfig, and 0x0009 is 9.
const KeyboardId kReader{0x08FF, 0x0009};
const KeyboardId kUsbKeyboard{0x046D, 0xC31C};
const QByteArray kReaderSetConfig =
    "[HIDdev]\r\nEnabled=1\r\nVID=2303\r\nPID=9\r\nPeriodMS=250\r\n";

// The form with a scripted keyboard, a manual clock and scripted answers; its timer is
// stepped by the test.
class MainFormTest : public ::testing::Test {
protected:
    // Builds a form over whatever files exist at this moment, so a test prepares them first. On a
    // second call the new form is constructed before the old one is destroyed, because the
    // assignment to m_form comes last; for that moment both use the same keyboard source.
    void open(bool keysOnlyWhenActive = false) {
        m_form =
            std::make_unique<TMainForm>(HidPaths(m_root.root()), m_keyboard, m_clock, m_messages);
        // With both timers stopped, a running event loop adds no passes of its own. Otherwise real
        // time would slip in passes that the manual clock knows nothing of, and the step counts in
        // the tests would no longer hold.
        m_form->timer()->stop();
        m_form->keyPump()->stop();
        m_form->setKeysOnlyWhenActive(keysOnlyWhenActive);
    }
    void step() {
        // The pass runs before the clock moves, so keys pushed before a step are handled at the
        // current time, and the 100 ms count for the next pass.
        m_form->TimerTimer();
        m_clock.advance(std::chrono::milliseconds(100));
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) {
            step();
        }
    }
    // One burst after a pause, then the steps that end it.
    void present(KeyboardId id, const KeyCodeList& codes) {
        // Five steps move the clock by 500 ms, so the new keys do not join an earlier burst. The
        // keys are then pushed with no time between them, and the four steps after them add 400
        // ms, in which the form sees the burst end.
        steps(5);
        for (std::uint16_t code : codes) {
            m_keyboard.pushKey(id, code, KeyAction::Down);
            m_keyboard.pushKey(id, code, KeyAction::Up);
        }
        steps(4);
    }
    // A key as the reader types it: its first key-up only starts the burst.
    void presentKey(const KeyCodeList& key) {
        // The leading 0x0D is used up as the starter, so the form counts just the codes of the
        // key: for a ten-code key eleven presses are pushed and ten are reported.
        KeyCodeList typed{0x0D};
        typed.insert(typed.end(), key.begin(), key.end());
        present(kReader, typed);
    }

    template <typename T>
    T* child(const char* name) const {
        // Widgets are looked up by object name and type, so renaming one in the form, or changing
        // its class, shows up when the tests run and not when they are compiled.
        auto* found = m_form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isHidden() tells whether the widget itself was hidden, whatever its parents do. A control on
    // a page that is not in front still counts as shown; isVisible() would also depend on the
    // window being on the screen.
    bool shown(const char* name) const { return !child<QWidget>(name)->isHidden(); }
    QString text(const char* name) const { return child<QLineEdit>(name)->text(); }
    bool usersTabVisible() const {
        auto* pages = child<QTabWidget>("PageControl");
        // The index comes from the page widget on each call, so the check does not depend on the
        // order of the tabs.
        return pages->isTabVisible(pages->indexOf(child<QWidget>("ParolTab")));
    }

    // One user of each kind that the tests need: the first holds a ten-code key, the second none,
    // the third a key of two codes.
    QByteArray threeUsers() const {
        return userRecord("pass1", QStringLiteral("Иванов"), tenCodes(0x41), kXor) +
               userRecord("pass2", QStringLiteral("Петров"), {}, kXor) +
               userRecord("pass3", QStringLiteral("Сидоров"), {0x31, 0x0D}, kXor);
    }
    void withReaderAndUsers() {
        writeAll(m_root.centerConfig(), kReaderSetConfig);
        writeAll(m_root.userFile(), threeUsers());
        open();
    }
    // Users are numbered from 1 and grid rows from 0, so user 2 is row 1. The step gives the form
    // a pass with the new selection before the test looks at it or presents a key.
    void selectUser(int userNumber) {
        child<QTableWidget>("UserGrid")->setCurrentCell(userNumber - 1, 0);
        step();
    }

    HidRoot m_root;
    ScriptedKeyboardSource m_keyboard;
    ManualClock m_clock;
    ScriptedMessageReporter m_messages;
    // Declared last so that it is destroyed first: members go in reverse order, and the form works
    // with the keyboard, clock and reporter above until its own end.
    std::unique_ptr<TMainForm> m_form;
};

TEST_F(MainFormTest, LearnsTheReaderFromItsBurstAndStoresIt) {
    open();
    step();
    EXPECT_FALSE(usersTabVisible());
    EXPECT_FALSE(shown("Add_HID_Btn"));
    EXPECT_TRUE(child<QLabel>("Info_HID_Label")
                    ->text()
                    .startsWith(QStringLiteral(
                        "Для подключения HID устройства необходимо считать любой ключ")));

    // Five keys give a count of 4, because the key-up of the first one only opens the burst. The
    // device is a mere candidate until it is stored: the button to add it appears, but the
    // keyboard is not grabbed yet.
    present(kReader, {0x31, 0x32, 0x33, 0x34, 0x0D});
    EXPECT_EQ(text("HID_Edit"),
              QStringLiteral("HID устройство: VID_08FF  PID_0009  Считано кодов:4"));
    EXPECT_TRUE(shown("Add_HID_Btn"));
    EXPECT_EQ(child<QLabel>("Info_HID_Label")->text(),
              QStringLiteral("Устройство HID обнаружено. Для запоминания нажмите кнопку"));
    EXPECT_TRUE(m_keyboard.grabbed().isNone());

    child<QPushButton>("Add_HID_Btn")->click();
    EXPECT_EQ(readAll(m_root.centerConfig()),
              QByteArray("[HIDdev]\r\nEnabled=1\r\nVID=2303\r\nPID=9\r\nPeriodMS=250\r\n"));
    // The click writes the file; the users page, the exchanged buttons and the grab are checked
    // after one more pass.
    step();
    EXPECT_TRUE(usersTabVisible());
    EXPECT_TRUE(shown("Del_HID_Btn"));
    EXPECT_FALSE(shown("Add_HID_Btn"));
    EXPECT_EQ(m_keyboard.grabbed(), kReader);
    EXPECT_TRUE(m_messages.shown().empty());
}

TEST_F(MainFormTest, AKeyboardWithoutIdsIsNoCandidate) {
    open();
    present(kUsbKeyboard, {0x31, 0x32});
    EXPECT_TRUE(shown("Add_HID_Btn"));
    // A default KeyboardId has no ids that could be stored. Its burst also displaces the candidate
    // found just before, so the button goes away and HidVID is 0 again.
    present(KeyboardId{}, {0x31, 0x32, 0x33});
    EXPECT_FALSE(shown("Add_HID_Btn"));
    EXPECT_EQ(m_form->reading().HidVID, 0);
}

TEST_F(MainFormTest, KeysCountOnlyWhileTheWindowIsActive) {
    open(/*keysOnlyWhenActive=*/true);
    // open() does not call show(), and this makes sure that the window really is inactive. In an
    // active window the burst would be accepted, and the checks below would test something else.
    ASSERT_FALSE(m_form->isActiveWindow());
    present(kReader, {0x31, 0x32, 0x33, 0x34, 0x0D});
    EXPECT_EQ(m_form->reading().HidVID, 0);
    EXPECT_TRUE(text("HID_Edit").isEmpty());
    EXPECT_FALSE(m_keyboard.hasPending()) << "keys typed elsewhere are dropped, not kept";
}

// VeskCenter.cfg replaced by a folder: it can be neither read nor written.
TEST_F(MainFormTest, TheReaderChangesOnlyWhenVeskCenterCfgWasWritten) {
    writeAll(m_root.centerConfig(), kReaderSetConfig);
    open();
    step();
    // A folder at the path cannot be opened as a file even by an administrator, whom file
    // permissions would not stop. Where no file exists, remove() has no effect and the folder is
    // made all the same.
    const auto breakConfig = [this] {
        QFile::remove(m_root.centerConfig());
        ASSERT_TRUE(QDir().mkpath(m_root.centerConfig()));
    };
    breakConfig();
    // One answer serves both messages that the click brings up: the question whether to remove the
    // reader, then the error that the file could not be written. That makes the two messages
    // counted below.
    m_messages.setDefaultAnswer(MessageResult::Ok);
    child<QPushButton>("Del_HID_Btn")->click();
    ASSERT_EQ(m_messages.shown().size(), 2u);
    EXPECT_EQ(m_messages.shown().back().caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(m_form->reading().HidEnabled) << "the file still names the reader";
    step();
    EXPECT_TRUE(usersTabVisible());

    // A new candidate that cannot be stored stays a candidate.
    ASSERT_TRUE(QDir().rmdir(m_root.centerConfig()));
    // The form opens while nothing is at the path, and the folder is put there afterwards. It
    // therefore starts as a program without a reader and meets the obstacle only when it writes.
    open();
    breakConfig();
    present(kReader, {0x31, 0x32, 0x33});
    ASSERT_TRUE(shown("Add_HID_Btn"));
    child<QPushButton>("Add_HID_Btn")->click();
    EXPECT_EQ(m_messages.shown().back().caption, QStringLiteral("Ошибка"));
    EXPECT_FALSE(m_form->reading().HidEnabled);
    step();
    EXPECT_FALSE(usersTabVisible());
    EXPECT_TRUE(shown("Add_HID_Btn"));
    EXPECT_TRUE(m_keyboard.grabbed().isNone());
}

TEST_F(MainFormTest, AnyKeyOfAnotherKeyboardRestartsTheReadersBurst) {
    withReaderAndUsers();
    steps(5);
    for (std::uint16_t code : {0x0D, 0x31, 0x32}) {
        m_keyboard.pushKey(kReader, code);
    }
    step();
    // Of the three keys 0x0D only starts the burst, which leaves 2 codes. The burst is still open:
    // one step has passed, while present() allows four for it to end.
    ASSERT_EQ(m_form->reading().KeyCodeCount, 2);
    m_keyboard.pushKey(kUsbKeyboard, 0);  // a key without a virtual-key code
    // Just 100 ms lie between the two passes, so the count falls to 0 because another keyboard
    // sent a key and not because the burst ran out of time. Code 0 is enough, since it matters who
    // typed and not what.
    step();
    EXPECT_EQ(m_form->reading().KeyCodeCount, 0);
}

TEST_F(MainFormTest, AStoredReaderOpensOnTheUsersPage) {
    withReaderAndUsers();
    // Read straight after open(), with no step: loading the file and choosing the page belong to
    // the start. Stored ids are written with an equals sign, VID=08FF, those of a candidate with
    // an underscore, VID_08FF.
    EXPECT_EQ(text("HID_Edit"), QStringLiteral("HID устройство: VID=08FF  PID=0009"));
    EXPECT_EQ(child<QTabWidget>("PageControl")->currentWidget(), child<QWidget>("ParolTab"));
    step();
    EXPECT_EQ(child<QLabel>("Info_HID_Label")->text(),
              QStringLiteral("Устройство HID подключено. Для удаления его из программы VeskCenter "
                             "нажмите кнопку"));
}

TEST_F(MainFormTest, TheReaderIsGrabbedOnlyWhileTheWindowIsActive) {
    writeAll(m_root.centerConfig(), kReaderSetConfig);
    open(/*keysOnlyWhenActive=*/true);
    ASSERT_FALSE(m_form->isActiveWindow());
    step();
    EXPECT_TRUE(m_keyboard.grabbed().isNone()) << "in the background the reader types for others";
    // The setting is looked at again on the next pass, so the reader is grabbed without building a
    // new form.
    m_form->setKeysOnlyWhenActive(false);
    step();
    EXPECT_EQ(m_keyboard.grabbed(), kReader);
    // Destroying the form has to release the keyboard. The scripted source belongs to the fixture
    // and outlives the form, so the released state can still be read.
    m_form.reset();
    EXPECT_TRUE(m_keyboard.grabbed().isNone()) << "the grab ends with the program";
}

TEST_F(MainFormTest, RemovingTheReaderAsksAndKeepsTheStoredIds) {
    withReaderAndUsers();
    step();
    // Answers are taken in the order queued: the first click gets Cancel, the second a closed
    // dialog. Both mean no, so the file and the reader stay as they were; the third click gets the
    // Ok queued further down.
    m_messages.queueAnswer(MessageResult::Cancel);
    m_messages.queueAnswer(MessageResult::Closed);
    child<QPushButton>("Del_HID_Btn")->click();
    child<QPushButton>("Del_HID_Btn")->click();
    EXPECT_EQ(readAll(m_root.centerConfig()), kReaderSetConfig);
    EXPECT_TRUE(m_form->reading().HidEnabled);

    m_messages.queueAnswer(MessageResult::Ok);
    child<QPushButton>("Del_HID_Btn")->click();
    ASSERT_EQ(m_messages.shown().size(), 3u);
    const Message& asked = m_messages.shown().back();
    EXPECT_EQ(asked.caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(asked.text, QStringLiteral("Удалить HID устройство? Регистрация в VeskCenter с "
                                         "помошью ключей будет невозможна"));
    EXPECT_EQ(asked.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(asked.timeoutSeconds, 0);
    // Enabled alone changes. The ids stay in the file but have no force while Enabled is 0: the
    // form opened at the end of this test reports HidVID 0 although the file still says 2303.
    EXPECT_EQ(readAll(m_root.centerConfig()),
              QByteArray("[HIDdev]\r\nEnabled=0\r\nVID=2303\r\nPID=9\r\nPeriodMS=250\r\n"));
    EXPECT_TRUE(text("HID_Edit").isEmpty());
    EXPECT_EQ(m_form->reading().ReaderFlags, 0u);
    step();
    EXPECT_FALSE(usersTabVisible());
    EXPECT_TRUE(m_keyboard.grabbed().isNone());

    // The next start shows the reader page with no ids.
    open();
    EXPECT_EQ(child<QTabWidget>("PageControl")->currentWidget(), child<QWidget>("HIDTab"));
    EXPECT_EQ(m_form->reading().HidVID, 0);
}

TEST_F(MainFormTest, TheGridShowsMasksNamesAndWhetherAKeyIsBound) {
    withReaderAndUsers();
    auto* grid = child<QTableWidget>("UserGrid");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("********"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("Иванов"));
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("привязан"));
    EXPECT_EQ(grid->item(1, 2)->text(), QString());
    // No cell may give away a record's first string, which contains "pass" for all three users, or
    // a key code. The first code of user 1 is 0x41, which written as four hex digits is 0041.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_FALSE(grid->item(row, column)->text().contains(QStringLiteral("pass")));
            EXPECT_FALSE(grid->item(row, column)->text().contains(QStringLiteral("0041")));
        }
    }
}

TEST_F(MainFormTest, BindsAKeyReadTwiceToTheSelectedUser) {
    withReaderAndUsers();
    selectUser(2);
    EXPECT_FALSE(shown("DelBtn")) << "user 2 has no key";
    EXPECT_EQ(child<QLabel>("InfoLabel")->text(),
              QStringLiteral("Для привязки ключа к пользователю необходимо считать один и тот же "
                             "ключ 2 раза"));

    const KeyCodeList key = tenCodes(0x61);
    // The first reading fills New1Edit and the second New2Edit. The button to bind stays hidden
    // after one reading, so a key has to be read the same way twice before it can be stored.
    presentKey(key);
    EXPECT_EQ(text("New1Edit"), QStringLiteral("Считано кодов: 10"));
    EXPECT_TRUE(text("New2Edit").isEmpty());
    EXPECT_FALSE(shown("AddBtn"));
    presentKey(key);
    step();
    EXPECT_EQ(text("New2Edit"), QStringLiteral("Считано кодов: 10"));
    EXPECT_TRUE(shown("AddBtn"));
    EXPECT_TRUE(shown("ClearBtn"));
    EXPECT_EQ(child<QLabel>("InfoLabel")->text(),
              QStringLiteral("Ключ успешно прочитан. Для привязки ключа нажмите соответствующую "
                             "кнопку"));

    const QByteArray before = readAll(m_root.userFile());
    child<QPushButton>("AddBtn")->click();
    const QByteArray after = readAll(m_root.userFile());
    ASSERT_EQ(after.size(), before.size());
    // A record is 2356 bytes long and ends with a 260-byte key block at offset 2096. For user 2
    // the block runs from 2356 + 2096 = 4452 up to 2 * 2356 = 4712, so these two comparisons cover
    // the bytes outside it: binding a key may change nothing else.
    EXPECT_EQ(after.left(4452), before.left(4452));
    EXPECT_EQ(after.mid(4712), before.mid(4712));
    EXPECT_EQ(m_form->users().user(2).keyCodes(kXor), key);
    EXPECT_TRUE(m_messages.shown().empty());

    step();
    // selectedUserRow() counts from 1 and the grid from 0, so this line and the next both speak of
    // user 2. The selection survives the write, and the entry field is emptied for the next key.
    EXPECT_EQ(m_form->selectedUserRow(), 2);
    EXPECT_EQ(child<QTableWidget>("UserGrid")->item(1, 2)->text(), QStringLiteral("привязан"));
    EXPECT_TRUE(shown("DelBtn"));
    EXPECT_FALSE(shown("AddBtn"));
    EXPECT_TRUE(text("New1Edit").isEmpty());
}

TEST_F(MainFormTest, AKeyThatAnotherUserHoldsIsReportedForFiveSeconds) {
    withReaderAndUsers();
    selectUser(2);
    const QByteArray before = readAll(m_root.userFile());
    // Eleven codes, of which the first ten are a stored key. A reading that begins with another
    // user's key is taken for that key, so the extra code does not make it a new one.
    KeyCodeList longer = tenCodes(0x41);  // user 1's key, and more after it
    longer.push_back(0x39);
    presentKey(longer);
    presentKey(longer);

    // Both readings together lead to a single warning. It names the holder of the key but must not
    // contain that user's "pass1".
    ASSERT_EQ(m_messages.shown().size(), 1u);
    const Message& warning = m_messages.shown().front();
    EXPECT_EQ(warning.caption, QStringLiteral("Предупреждение"));
    EXPECT_EQ(warning.text,
              QStringLiteral("Данный ключ уже привязан к пользователю\r\n\r\nИмя: Иванов"));
    EXPECT_FALSE(warning.text.contains(QStringLiteral("pass1")));
    EXPECT_EQ(warning.timeoutSeconds, 5);
    EXPECT_EQ(warning.buttons, MessageButtons::Ok);

    // The selection moves from user 2 to the holder of the key, which is row 0 in the grid and 1
    // in selectedUserRow(). Both fields are emptied, so the next pass offers nothing to bind.
    EXPECT_EQ(child<QTableWidget>("UserGrid")->currentRow(), 0);
    EXPECT_EQ(m_form->selectedUserRow(), 1);
    EXPECT_TRUE(text("New1Edit").isEmpty());
    EXPECT_TRUE(text("New2Edit").isEmpty());
    step();
    EXPECT_FALSE(shown("AddBtn"));
    EXPECT_EQ(readAll(m_root.userFile()), before);
}

TEST_F(MainFormTest, TwoDifferentReadingsAreThrownAway) {
    withReaderAndUsers();
    selectUser(2);
    presentKey(tenCodes(0x61));
    // Two complete readings that disagree empty both fields without a message. ReaderFlags is then
    // kReaderSet and nothing more: the reader stays in use, and the user starts over with a first
    // reading.
    presentKey(tenCodes(0x62));
    step();
    EXPECT_TRUE(text("New1Edit").isEmpty());
    EXPECT_TRUE(text("New2Edit").isEmpty());
    EXPECT_FALSE(shown("AddBtn"));
    EXPECT_TRUE(m_messages.shown().empty());
    EXPECT_EQ(m_form->reading().ReaderFlags, kReaderSet);
}

TEST_F(MainFormTest, RemovingAKeyAsksAndStoresCountZero) {
    withReaderAndUsers();
    selectUser(1);
    ASSERT_TRUE(shown("DelBtn"));
    const QByteArray before = readAll(m_root.userFile());

    // The refusal is tried first, because it must leave the file unchanged byte for byte; the same
    // button then works with Ok.
    m_messages.queueAnswer(MessageResult::Cancel);
    child<QPushButton>("DelBtn")->click();
    EXPECT_EQ(readAll(m_root.userFile()), before);

    m_messages.queueAnswer(MessageResult::Ok);
    child<QPushButton>("DelBtn")->click();
    ASSERT_EQ(m_messages.shown().size(), 2u);
    EXPECT_EQ(m_messages.shown().back().text,
              QStringLiteral("Удалить ключ выбранного пользователя?"));
    EXPECT_EQ(m_messages.shown().back().caption, QStringLiteral("Подтверждение"));
    const QByteArray after = readAll(m_root.userFile());
    // User 1's record starts at offset 0, so its key block is bytes 2096 to 2355. All 260 become
    // plain zeros, not zeros run through the XOR constant. From 2356 on, where user 2 begins, the
    // file must be as before.
    EXPECT_EQ(after.mid(2096, 260), QByteArray(260, '\0'));
    EXPECT_EQ(after.mid(2356), before.mid(2356));
    step();
    EXPECT_EQ(child<QTableWidget>("UserGrid")->item(0, 2)->text(), QString());
    EXPECT_FALSE(shown("DelBtn"));
}

TEST_F(MainFormTest, WithoutUsersThePageSaysSoAndHidesItsControls) {
    writeAll(m_root.centerConfig(), kReaderSetConfig);
    open();
    step();
    // This test writes no user file, so there is nobody to bind a key to. The page itself stays,
    // as a reader is stored; the label gives the cause, and the hidden controls leave nothing to
    // press.
    EXPECT_EQ(child<QLabel>("InfoLabel")->text(),
              QStringLiteral("Не настроены пароли в программе VeskCenter (или версия 7.0.2)"));
    for (const char* name : {"New1Edit", "New2Edit", "UserGrid", "DelBtn", "AddBtn"}) {
        EXPECT_FALSE(shown(name)) << name;
    }
}

TEST_F(MainFormTest, AUserFileThatCannotBeReadIsNotTakenForOneWithoutUsers) {
    writeAll(m_root.centerConfig(), kReaderSetConfig);
    ASSERT_TRUE(QDir().mkpath(m_root.userFile()));  // a folder where the file should be
    open();
    step();
    const QString info = child<QLabel>("InfoLabel")->text();
    // A failed read must not look like an empty list, which would send the user off to set up
    // passwords. The label gives the path and then the reason; the wording of the reason is not
    // compared.
    EXPECT_TRUE(info.startsWith(
        QStringLiteral("Файл пользователей \"Configs/VeskAdrmUex.cfg\" не читается: ")))
        << info.toStdString();
    for (const char* name : {"New1Edit", "New2Edit", "UserGrid", "DelBtn", "AddBtn"}) {
        EXPECT_FALSE(shown(name)) << name;
    }
}

TEST_F(MainFormTest, AUserFileThatCannotBeRewrittenIsReportedAndKept) {
    writeAll(m_root.centerConfig(), kReaderSetConfig);
    // Three good records and 100 more bytes behind them, the one difference from the file in which
    // a key can be bound. The records are still listed and a key can be read twice; the refusal
    // comes only when the file is to be written.
    const QByteArray damaged = threeUsers() + QByteArray(100, '\x55');
    writeAll(m_root.userFile(), damaged);
    open();
    selectUser(2);
    presentKey(tenCodes(0x61));
    presentKey(tenCodes(0x61));
    step();
    ASSERT_TRUE(shown("AddBtn"));
    child<QPushButton>("AddBtn")->click();
    ASSERT_EQ(m_messages.shown().size(), 1u);
    EXPECT_EQ(m_messages.shown().front().caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(readAll(m_root.userFile()), damaged);
}

TEST_F(MainFormTest, FilesThatCannotBeReadAreNamedAtStartAndNotWrittenOver) {
    {
        // The inner block closes the file before the form opens it. Its size is 2 * 1024 * 1024 =
        // 2097152 bytes, twice the 1048576 that the warning names as the limit.
        QFile large(m_root.centerConfig());  // larger than any settings file
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        ASSERT_TRUE(large.resize(2 * 1024 * 1024));
    }
    // FF FE is the byte order mark of little-endian UTF-16, and two characters of two bytes each
    // follow. The length 6 has to be given, because the data holds zero bytes and would otherwise
    // end at the first of them.
    writeAll(m_root.toolSettings(), QByteArray("\xFF\xFE[\0U\0", 6));
    ASSERT_TRUE(QDir().mkpath(m_root.userFile()));
    open();
    // processEvents() does not wait: the warning is waited for, not a number of passes.
    EXPECT_TRUE(test::waitFor([&] { return !m_messages.shown().empty(); }));
    ASSERT_EQ(m_messages.shown().size(), 1u);
    const Message& warning = m_messages.shown().front();
    EXPECT_EQ(warning.caption, QStringLiteral("Предупреждение"));
    // The three paths go into one arg() call, which fills the places in a single pass, so a
    // percent sign inside a path is not taken for another place. The first two files share the
    // list of unread files; the tool settings get their own paragraph, because without the
    // constant no key can be bound or removed.
    const QString expected =
        QStringLiteral(
            "Файл \"%1\" не прочитан: файл слишком велик (2097152 байт, допустимо не "
            "более 1048576).\r\n"
            "Файл \"%2\" не прочитан: на месте файла находится папка.\r\n\r\n"
            "Вместо их значений взяты значения по умолчанию; файлы, которые не удалось "
            "прочитать, программа не перезаписывает.\r\n\r\n"
            "Постоянная, которой шифруются ключи в файле пользователей, неизвестна: файл "
            "\"%3\" не прочитан: файл записан в кодировке UTF-16, а программа читает и "
            "изменяет только файлы в кодировке Windows-1251 (или UTF-8 с меткой порядка "
            "байтов). Ключи не привязываются и не удаляются, пока это не исправлено (без "
            "файла или ключа KeyXor действует 0x5A).")
            .arg(QDir::toNativeSeparators(m_root.centerConfig()),
                 QDir::toNativeSeparators(m_root.userFile()),
                 QDir::toNativeSeparators(m_root.toolSettings()));
    EXPECT_EQ(warning.text.toStdString(), expected.toStdString());

    // Reloading does not tell it again; storing a reader leaves the file as it is.
    present(kReader, {0x31, 0x32, 0x0D});
    ASSERT_TRUE(shown("Add_HID_Btn"));
    child<QPushButton>("Add_HID_Btn")->click();
    // FormCreate() loads the files once more, and processEvents() lets a message it may have
    // queued come up. The count of 2 is the warning from the start and the error from the click.
    m_form->FormCreate();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_messages.shown().size(), 2u);
    EXPECT_EQ(m_messages.shown()[1].caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(m_messages.shown()[1].text.contains(QStringLiteral("не перезаписывается")));
    EXPECT_EQ(QFileInfo(m_root.centerConfig()).size(), 2 * 1024 * 1024);
}

TEST_F(MainFormTest, OneFileThatCannotBeReadIsToldInTheSingular) {
    writeAll(m_root.centerConfig(), QByteArray("\xFF\xFE[\0H\0", 6));
    open();
    // The warning arrives through the event loop after open() has returned, so events are
    // processed until it is there, for at most 100 passes.
    for (int i = 0; i < 100 && m_messages.shown().empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(m_messages.shown().size(), 1u);
    const QString text = m_messages.shown().front().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Файл \"%1\" не прочитан: ")
                                    .arg(QDir::toNativeSeparators(m_root.centerConfig()))))
        << text.toStdString();
    // Matching the end of the text also shows that no paragraph about the key constant follows:
    // this test puts nothing unusable in the tool settings.
    EXPECT_TRUE(text.endsWith(QStringLiteral(
        "\r\n\r\nВместо его значений взяты значения по умолчанию; файл, который не удалось "
        "прочитать, программа не перезаписывает.")))
        << text.toStdString();
}

// A key constant that is there but unusable is named at start, and no key is bound or
// removed until it is mended; without the file or the key, 0x5A binds as always.
TEST_F(MainFormTest, AnUnusableKeyConstantRefusesKeysUntilMended) {
    // The reason is a piece of text that has to turn up in the start warning, in the label of the
    // users page and in both refusals. 0x15A is 346 and -1 is negative, so neither fits the byte
    // range 0 to 255, and 5A without 0x is not read as a number.
    struct Case {
        QByteArray file;
        bool folder;  // a folder where the file should be
        QString reason;
    };
    const Case cases[] = {
        {"[UserFile]\r\nKeyXor=0x15A\r\n", false,
         QStringLiteral("значение KeyXor=0x15A не умещается в байт")},
        {"[UserFile]\r\nKeyXor=-1\r\n", false,
         QStringLiteral("значение KeyXor=-1 не умещается в байт")},
        {"[UserFile]\r\nKeyXor=5A\r\n", false, QStringLiteral("значение KeyXor=5A не число")},
        {"[UserFile]\r\nKeyXor=\r\n", false, QStringLiteral("у KeyXor нет значения")},
        {QByteArray("\xFF\xFE[\0U\0", 6), false, QStringLiteral("кодировке UTF-16")},
        {{}, true, QStringLiteral("на месте файла находится папка")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        m_messages.clear();
        // The case before may have left a file or a folder at this path. Each of these two calls
        // removes one kind and leaves the other alone, so the path is free for either branch
        // below.
        QFile::remove(m_root.toolSettings());
        QDir(m_root.toolSettings()).removeRecursively();
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(m_root.toolSettings()));
        else
            writeAll(m_root.toolSettings(), c.file);
        writeAll(m_root.centerConfig(), kReaderSetConfig);
        const QByteArray users = threeUsers();
        writeAll(m_root.userFile(), users);
        open();
        EXPECT_FALSE(m_form->keyXor().known());
        for (int i = 0; i < 100 && m_messages.shown().empty(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(m_messages.shown().size(), 1u);
        const QString warning = m_messages.shown().front().text;
        EXPECT_TRUE(warning.contains(QDir::toNativeSeparators(m_root.toolSettings())))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(c.reason)) << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("Ключи не привязываются и не удаляются")));

        // User 1 holds a key, so DelBtn would be shown if the constant were known. Two equal
        // readings would likewise bring up AddBtn, so its absence comes from the constant and not
        // from a missing key.
        selectUser(1);
        presentKey(tenCodes(0x61));
        presentKey(tenCodes(0x61));
        step();
        for (const char* name : {"New1Edit", "New2Edit", "AddBtn", "DelBtn", "ClearBtn"})
            EXPECT_FALSE(shown(name)) << name;
        EXPECT_TRUE(shown("UserGrid"));
        EXPECT_TRUE(child<QLabel>("InfoLabel")->text().contains(c.reason));

        m_messages.clear();
        // The handlers are called directly, past the hidden buttons: each has to refuse by itself
        // with an error, and the user file must stay as it was.
        m_form->AddBtnClick();
        m_form->DelBtnClick();
        ASSERT_EQ(m_messages.shown().size(), 2u);
        for (const Message& refusal : m_messages.shown()) {
            EXPECT_EQ(refusal.caption, QStringLiteral("Ошибка"));
            EXPECT_TRUE(refusal.text.contains(c.reason));
        }
        EXPECT_EQ(readAll(m_root.userFile()), users);
        m_form.reset();
    }

    // Mended: the file without the key means 0x5A, and keys are bound again.
    QDir(m_root.toolSettings()).removeRecursively();
    // The semicolon turns the KeyXor line into a comment, so the section is there without the key
    // and the default applies. The reader and user files are still those of the last case.
    writeAll(m_root.toolSettings(), "[UserFile]\r\n; KeyXor=0x15A\r\n");
    m_messages.clear();
    open();
    EXPECT_TRUE(m_form->keyXor().known());
    EXPECT_EQ(m_form->keyXor().value, kDefaultKeyXor);
    selectUser(2);
    presentKey(tenCodes(0x61));
    presentKey(tenCodes(0x61));
    step();
    ASSERT_TRUE(shown("AddBtn"));
    child<QPushButton>("AddBtn")->click();
    EXPECT_EQ(m_form->users().user(2).keyCodes(kXor), tenCodes(0x61));
    // Lets a start warning that may still be queued appear; without this the empty list would
    // prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_messages.shown().empty());
}

TEST_F(MainFormTest, KeyboardsThatCannotBeReadAreReported) {
    // Access is refused before the form is built, so it meets the failure from the start. The
    // label has to pass on the detail given here, which tells the user which device is meant.
    m_keyboard.setAccess(KeyboardAccess::NoPermission, "/dev/input/event3: Permission denied");
    open();
    step();
    auto* label = child<QLabel>("DeviceStateLabel");
    EXPECT_FALSE(label->isHidden());
    EXPECT_TRUE(label->text().contains(QStringLiteral("/dev/input/event3")));

    // The access state is looked at again on the next pass, so the notice goes away without a
    // restart once the keyboards can be read.
    m_keyboard.setAccess(KeyboardAccess::Ready);
    step();
    EXPECT_TRUE(label->isHidden());
}

}  // namespace
}  // namespace vesk::test

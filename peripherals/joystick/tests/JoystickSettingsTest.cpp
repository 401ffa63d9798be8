/*
 * Checks that joystick settings survive the trip from an INI file into JoystickSettings and back.
 * Coef, a percentage, shrinks the range around Mid on load and the save undoes it, so much of the
 * work is showing that rounding does not leak into an unchanged file. Tests write raw bytes, go
 * through load() and store(), then compare single values or the whole file. Damaged numbers,
 * missing sections and foreign text are covered too.
 */
#include "peripherals/joystick/JoystickSettings.h"

#include "peripherals/common/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <climits>

namespace vesk::joystick {
namespace {

class JoystickSettingsTest : public ::testing::Test {
protected:
    QString path() const { return joystickSettingsPath(m_dir.path()); }
    void SetUp() override { ASSERT_TRUE(QDir(m_dir.path()).mkdir("Configs")); }
    void writeFile(const QByteArray& bytes) {
        // The QFile closes when the function returns, so a load() that follows sees the bytes.
        // Opening without the Text flag keeps each \r\n as given.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile() const {
        QFile file(path());
        // The marker tells a file that could not be opened from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    JoystickSettings load() const { return loadJoystickSettings(IniFile(path())); }
    void store(const JoystickSettings& settings) {
        IniFile file(path());
        storeJoystickSettings(settings, file);
        ASSERT_TRUE(file.save()) << file.errorString().toStdString();
    }

    QTemporaryDir m_dir;
};

QByteArray axisFile(int min, int max, int mid, int coef) {
    return QStringLiteral("[X]\r\nMin=%1\r\nMax=%2\r\nMid=%3\r\nCoef=%4\r\n")
        .arg(min)
        .arg(max)
        .arg(mid)
        .arg(coef)
        .toLatin1();
}

// Loading moves both extremes toward Mid: 64 * 30 / 100 is 19, so 0 and 128 become 45 and 83.
// Saving reverses this for a changed extreme: Min widened to 40 is 24 away from Mid, 24 * 100 / 30
// is 80, and 64 - 80 gives -16, while the untouched Max goes back as 128.
struct SensitivityCase {
    const char* name;
    int fileMin, fileMax, mid, fileCoef;
    int memoryMin, memoryMax;  // after loading
    int widenMinTo;            // a calibration reading, or INT_MAX for none
    int saveCoef;              // the spin edit at exit
    int savedMin, savedMax, savedCoef;
};

TEST_F(JoystickSettingsTest, SensitivityIsAppliedOnLoadAndRemovedOnSave) {
    // Coef is first held to 10..100. In the last row -5 loads as 10, which leaves 64 * 10 / 100 =
    // 6 on either side; a save at 20 makes that 6 * 100 / 20 = 30, hence 34 and 94.
    const SensitivityCase cases[] = {
        {"defaults, 50 kept", 0, 128, 64, 50, 32, 96, INT_MAX, 50, 0, 128, 50},
        {"defaults, 50 then 100", 0, 128, 64, 50, 32, 96, INT_MAX, 100, 32, 96, 100},
        // 30 % truncates: saving the formula would give 1 and 127 and drift on each run
        {"unchanged file keeps its numbers", 0, 128, 64, 30, 45, 83, INT_MAX, 30, 0, 128, 30},
        {"widened Min is recomputed", 0, 128, 64, 30, 45, 83, 40, 30, -16, 128, 30},
        {"Coef 0 in the file is 10", 0, 128, 64, 0, 58, 70, INT_MAX, 10, 0, 128, 10},
        {"Coef 250 in the file is 100", 10, 118, 64, 250, 10, 118, INT_MAX, 100, 10, 118, 100},
        {"Coef -5 changed to 20", 0, 128, 64, -5, 58, 70, INT_MAX, 20, 34, 94, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(axisFile(c.fileMin, c.fileMax, c.mid, c.fileCoef));
        JoystickSettings settings = load();
        EXPECT_EQ(settings.x.min, c.memoryMin);
        EXPECT_EQ(settings.x.max, c.memoryMax);
        EXPECT_EQ(settings.x.mid, c.mid);
        if (c.widenMinTo != INT_MAX)
            settings.x.min = c.widenMinTo;
        settings.xCoef = c.saveCoef;
        store(settings);
        IniFile saved(path());
        EXPECT_EQ(saved.readInteger("X", "Min", -1), c.savedMin);
        EXPECT_EQ(saved.readInteger("X", "Max", -1), c.savedMax);
        EXPECT_EQ(saved.readInteger("X", "Mid", -1), c.mid);
        EXPECT_EQ(saved.readInteger("X", "Coef", -1), c.savedCoef);
    }
}

TEST_F(JoystickSettingsTest, LoadAndSaveWithoutChangesKeepsTheFile) {
    // These numbers do not survive the formula: 128 * 37 / 100 is 47, and 47 * 100 / 37 is 127,
    // which would move Min from 3 to 4. Repeated runs would add such drift up.
    const QByteArray bytes = axisFile(3, 250, 131, 37);
    writeFile(bytes);
    for (int run = 0; run < 3; ++run)
        store(load());
    IniFile saved(path());
    EXPECT_EQ(saved.readInteger("X", "Min", -1), 3);
    EXPECT_EQ(saved.readInteger("X", "Max", -1), 250);
    // The file held [X] alone and the save adds the other sections after it, so only the leading
    // bytes are compared.
    EXPECT_EQ(readFile().left(bytes.size()), bytes);
}

struct AxisText {
    int min, max, mid;
};

// A whole file as the tool writes it, so that storing what was loaded adds no key.
QByteArray wholeFile(AxisText x, int xCoef, AxisText y, int yCoef, AxisText z) {
    QByteArray bytes = "[Joy]\r\nEnabled=1\r\n";
    const auto axis = [&bytes](const char* name, AxisText a) {
        bytes += QStringLiteral("[%1]\r\nMin=%2\r\nMax=%3\r\nMid=%4\r\n")
                     .arg(QLatin1String(name))
                     .arg(a.min)
                     .arg(a.max)
                     .arg(a.mid)
                     .toLatin1();
    };
    axis("X", x);
    bytes += "Coef=" + QByteArray::number(xCoef) + "\r\n";
    axis("Y", y);
    bytes += "Coef=" + QByteArray::number(yCoef) + "\r\n";
    axis("Z", z);
    bytes += "type=0\r\n[Buttons]\r\n";
    for (int i = 1; i <= kButtonCount; ++i)
        bytes += QByteArray::number(i) + "=0\r\n";
    return bytes;
}

// The INT_MAX rows matter because widening by two has no room above them, and {100, 20, 50} has
// its Min above its Max.
TEST_F(JoystickSettingsTest, SavingWhatWasLoadedGivesBackTheSameFile) {
    const AxisText usual{0, 128, 64};
    const QByteArray cases[] = {
        // An empty range is widened in memory only; the file keeps what it held.
        wholeFile({0, 0, 0}, 33, usual, 100, usual),
        wholeFile(usual, 100, {0, 0, 0}, 50, {0, 0, 0}),
        wholeFile({70, 70, 70}, 100, {5, 5, 0}, 50, {5, 5, 5}),
        wholeFile({INT_MAX, INT_MAX, INT_MAX}, 10, usual, 100, {INT_MAX, INT_MAX, 0}),
        wholeFile({3, 250, 131}, 37, {-7, 300, 12}, 99, {100, 20, 50}),
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.left(120).toStdString());
        writeFile(bytes);
        for (int run = 0; run < 3; ++run)
            store(load());
        EXPECT_EQ(readFile().toStdString(), bytes.toStdString());
    }
}

// Neither section holds a Coef, so the widened range stays unscaled: 70 + 2 is 72 and 5 + 2 is 7.
TEST_F(JoystickSettingsTest, EqualExtremesAreWidenedByTwo) {
    writeFile("[X]\r\nMin=70\r\nMax=70\r\nMid=70\r\n[Z]\r\nMin=5\r\nMax=5\r\nMid=5\r\n");
    const JoystickSettings settings = load();
    EXPECT_EQ(settings.x.max, 72);
    EXPECT_EQ(settings.z.max, 7);
    EXPECT_EQ(settings.y.max, 128);  // defaults untouched
}

TEST_F(JoystickSettingsTest, CentreIsTakenUnlessTheFileHoldsAnUnfinishedReset) {
    // The file has no key for centreTaken, so it must be worked out from the numbers. X holds what
    // resetCalibration() leaves, 65520, 0 and 0; a Mid of 0 alone is not enough, as Y shows.
    writeFile("[X]\r\nMin=65520\r\nMax=0\r\nMid=0\r\n[Y]\r\nMin=0\r\nMax=300\r\nMid=0\r\n");
    const JoystickSettings settings = load();
    EXPECT_FALSE(settings.x.centreTaken);
    EXPECT_TRUE(settings.y.centreTaken);  // an axis resting at 0 keeps its centre
    EXPECT_TRUE(settings.z.centreTaken);
}

// INT_MAX - INT_MIN does not fit in an int, so the distances need a wider type. 55 % of it is
// about 2.36 billion, and saving that at 10 % asks for 23.6 billion below Mid, so Min stops at the
// limit.
TEST_F(JoystickSettingsTest, DamagedNumbersDoNotOverflow) {
    writeFile(
        "[X]\r\nMin=-2147483648\r\nMax=2147483647\r\nMid=2147483647\r\nCoef=55\r\n"
        "[Y]\r\nMin=2147483647\r\nMax=-2147483648\r\nMid=-2147483648\r\n");
    JoystickSettings settings = load();
    EXPECT_EQ(settings.x.mid, INT_MAX);
    EXPECT_LT(settings.x.min, settings.x.mid);
    settings.xCoef = 10;
    settings.yCoef = 10;
    store(settings);
    IniFile saved(path());
    EXPECT_EQ(saved.readInteger("X", "Min", 0), INT_MIN);  // saturated
}

// The file a first run writes, byte for byte: sections and keys in the tool's order.
TEST_F(JoystickSettingsTest, NewFileIsWrittenInTheToolsOrder) {
    // No file exists yet, so this gives the defaults. The distance of 64 in memory is saved at 50
    // % as 64 * 100 / 50 = 128, hence Min -64 and Max 192.
    JoystickSettings settings = load();
    settings.enabled = true;
    settings.xCoef = 50;
    settings.zType = kZoomByZAxis;
    settings.buttons[0] = 17;
    settings.buttons[31] = 20032;
    store(settings);

    QByteArray expected =
        "[Joy]\r\nEnabled=1\r\n"
        "[X]\r\nMin=-64\r\nMax=192\r\nMid=64\r\nCoef=50\r\n"
        "[Y]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=100\r\n"
        "[Z]\r\nMin=0\r\nMax=128\r\nMid=64\r\ntype=20010\r\n"
        "[Buttons]\r\n1=17\r\n";
    for (int i = 2; i <= 31; ++i)
        expected += QByteArray::number(i) + "=0\r\n";
    expected += "32=20032\r\n";
    EXPECT_EQ(readFile(), expected);
}

TEST_F(JoystickSettingsTest, OtherSectionsAndCommentsAreKeptByteForByte) {
    // The Cyrillic bytes are in code page 1251, so a save that decoded them as UTF-8 would damage
    // them.
    QTextCodec* codec = QTextCodec::codecForName("Windows-1251");
    const QByteArray head =
        codec->fromUnicode(QStringLiteral("; Джойстик VeskCenter\r\n"
                                          "[Main]\r\n"
                                          "Title=Пост охраны\r\n"
                                          "\r\n"));
    const QByteArray middle = "[Joy]\r\nEnabled = 0\r\n; calibrated 2019\r\n\r\n";
    const QByteArray tail = "[Other]\r\nx=1\r\n";
    writeFile(head + middle + "[X]\r\nMid=64\r\nMin=0\r\nMax=128\r\nCoef=100\r\n\r\n" + tail);

    JoystickSettings settings = load();
    settings.enabled = true;
    store(settings);

    // Only the 0 after Enabled changes; the spaces around the sign, the comment and the key order
    // in [X] stay. Missing sections go to the end, after [Other].
    QByteArray expected = head + "[Joy]\r\nEnabled = 1\r\n; calibrated 2019\r\n\r\n" +
                          "[X]\r\nMid=64\r\nMin=0\r\nMax=128\r\nCoef=100\r\n\r\n" + tail +
                          "[Y]\r\nMin=0\r\nMax=128\r\nMid=64\r\nCoef=100\r\n"
                          "[Z]\r\nMin=0\r\nMax=128\r\nMid=64\r\ntype=0\r\n"
                          "[Buttons]\r\n";
    for (int i = 1; i <= 32; ++i)
        expected += QByteArray::number(i) + "=0\r\n";
    EXPECT_EQ(readFile(), expected);
}

}  // namespace
}  // namespace vesk::joystick

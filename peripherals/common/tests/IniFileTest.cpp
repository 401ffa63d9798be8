#include "peripherals/common/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

namespace vesk {
namespace {

QByteArray cp1251(const QString& text) {
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

class IniFileTest : public ::testing::Test {
protected:
    QString filePath(const QString& name = QStringLiteral("test.cfg")) const {
        return QDir(m_dir.path()).filePath(name);
    }
    void writeFile(const QByteArray& bytes, const QString& name = QStringLiteral("test.cfg")) {
        QFile file(filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray readFile(const QString& name = QStringLiteral("test.cfg")) const {
        QFile file(filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return file.readAll();
    }

    QTemporaryDir m_dir;
};

// A file as the installation's main program leaves it: comments, blank lines, CRLF,
// Russian texts in code page 1251, odd spacing and a duplicate section.
QByteArray sampleFile() {
    return QByteArrayLiteral(
               "; settings\r\n"
               "[Joy]\r\n"
               "Enabled = 1 \r\n"
               "\r\n"
               "[x]\r\n"
               "MIN=-5\r\n"
               "Max=abc\r\n"
               "Mid=\r\n"
               "Big=2147483648\r\n"
               "Plus=+7\r\n"
               "Gap=1 2\r\n") +
           cp1251(QStringLiteral("Name=\"Камера 1\"\r\n")) +
           QByteArrayLiteral(
               "dup=1\r\n"
               "DUP=2\r\n"
               ";Hidden=3\r\n"
               "\r\n") +
           cp1251(QStringLiteral("; Камеры\r\n")) +
           QByteArrayLiteral(
               "[X]\r\n"
               "Coef=50\r\n");
}

struct IntegerCase {
    const char* section;
    const char* key;
    int defaultValue;
    int expected;
};

TEST_F(IniFileTest, ReadsIntegersCaseInsensitivelyWithDefaults) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    const IntegerCase cases[] = {
        {"X", "min", 0, -5},       // names match without regard to case
        {"x", "Max", 7, 7},        // not a number
        {"x", "Mid", 7, 7},        // empty value
        {"x", "Big", 7, 7},        // beyond int32
        {"x", "Plus", 0, 7},       // explicit sign
        {"x", "Gap", 7, 7},        // blanks inside
        {"x", "dup", 0, 1},        // first of duplicate keys
        {"x", "Coef", 100, 100},   // only the first of duplicate sections is looked at
        {"x", "Hidden", 9, 9},     // commented out
        {"Y", "Min", 64, 64},      // missing section
        {"Joy", "Enabled", 0, 1},  // blanks around the value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.readInteger(c.section, c.key, c.defaultValue), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(IniFileTest, ReadsTextsAndBooleans) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    EXPECT_EQ(ini.readString("X", "name"), QStringLiteral("Камера 1"));
    EXPECT_EQ(ini.readString("X", "nothing", "dflt"), QStringLiteral("dflt"));
    EXPECT_TRUE(ini.readBool("JOY", "enabled", false));
    EXPECT_TRUE(ini.readBool("x", "Max", true));  // non-number: the default
    EXPECT_FALSE(ini.readBool("x", "Max", false));
    EXPECT_TRUE(ini.readBool("x", "MIN", false));  // any integer but 0 is true
    EXPECT_TRUE(ini.hasKey("X", "MID"));
    EXPECT_FALSE(ini.hasKey("X", "Hidden"));
}

TEST_F(IniFileTest, UpdateKeepsEveryOtherByte) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    ASSERT_TRUE(ini.writeInteger("X", "Min", 12));                      // replaced where it stands
    ASSERT_TRUE(ini.writeBool("joy", "ENABLED", false));                // spacing around it kept
    ASSERT_TRUE(ini.writeInteger("x", "Mid", 64));                      // empty value filled
    ASSERT_TRUE(ini.writeString("X", "Coef", QStringLiteral("Тест")));  // new, after last key
    ASSERT_TRUE(ini.writeInteger("Buttons", "1", 20011));               // new section at the end
    ASSERT_TRUE(ini.save()) << ini.errorString().toStdString();

    const QByteArray expected = QByteArrayLiteral(
                                    "; settings\r\n"
                                    "[Joy]\r\n"
                                    "Enabled = 0 \r\n"
                                    "\r\n"
                                    "[x]\r\n"
                                    "MIN=12\r\n"
                                    "Max=abc\r\n"
                                    "Mid=64\r\n"
                                    "Big=2147483648\r\n"
                                    "Plus=+7\r\n"
                                    "Gap=1 2\r\n") +
                                cp1251(QStringLiteral("Name=\"Камера 1\"\r\n")) +
                                QByteArrayLiteral(
                                    "dup=1\r\n"
                                    "DUP=2\r\n"
                                    "Coef=") +
                                cp1251(QStringLiteral("Тест")) +
                                QByteArrayLiteral(
                                    "\r\n"
                                    ";Hidden=3\r\n"
                                    "\r\n") +
                                cp1251(QStringLiteral("; Камеры\r\n")) +
                                QByteArrayLiteral(
                                    "[X]\r\n"
                                    "Coef=50\r\n"
                                    "[Buttons]\r\n"
                                    "1=20011\r\n");
    EXPECT_EQ(readFile(), expected);
    IniFile reread(filePath());
    EXPECT_EQ(reread.readString("x", "coef"), QStringLiteral("Тест"));
    EXPECT_EQ(reread.readInteger("buttons", "1", 0), 20011);
}

TEST_F(IniFileTest, WritingTheSameValuesChangesNothing) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    ASSERT_TRUE(ini.writeInteger("x", "min", -5));
    ASSERT_TRUE(ini.writeBool("Joy", "Enabled", true));
    EXPECT_FALSE(ini.isModified());
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(), sampleFile());
}

TEST_F(IniFileTest, NewFileIsWrittenWithCrLf) {
    IniFile ini(filePath());
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Missing);
    EXPECT_EQ(ini.readInteger("Joy", "Enabled", 3), 3);
    ASSERT_TRUE(ini.writeBool("Joy", "Enabled", true));
    ASSERT_TRUE(ini.writeInteger("X", "Min", -1));
    ASSERT_TRUE(ini.writeInteger("Joy", "Extra", 2));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(), QByteArray("[Joy]\r\nEnabled=1\r\nExtra=2\r\n[X]\r\nMin=-1\r\n"));
}

struct LineEndCase {
    const char* name;
    QByteArray before;
    QByteArray after;
};

TEST_F(IniFileTest, NewLinesFollowTheFilesLineEnds) {
    const LineEndCase cases[] = {
        {"lf file", "[A]\nk=1\n", "[A]\nk=1\nn=5\n[B]\nm=6\n"},
        {"no final line end", "[A]\r\nk=1", "[A]\r\nk=1\r\nn=5\r\n[B]\r\nm=6\r\n"},
        {"section without keys", "[A]\r\n\r\n[C]\r\n", "[A]\r\nn=5\r\n\r\n[C]\r\n[B]\r\nm=6\r\n"},
        {"text before any section", "k=1\r\n", "k=1\r\n[A]\r\nn=5\r\n[B]\r\nm=6\r\n"},
    };
    for (const auto& c : cases) {
        writeFile(c.before);
        IniFile ini(filePath());
        ASSERT_TRUE(ini.writeInteger("A", "n", 5));
        ASSERT_TRUE(ini.writeInteger("B", "m", 6));
        ASSERT_TRUE(ini.save());
        EXPECT_EQ(readFile(), c.after) << c.name;
    }
}

TEST_F(IniFileTest, RejectsNamesAndValuesThatWouldBreakTheFile) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    EXPECT_FALSE(ini.writeString("X", "a=b", "1"));
    EXPECT_FALSE(ini.writeString("X", ";a", "1"));
    EXPECT_FALSE(ini.writeString("X", "[a", "1"));
    EXPECT_FALSE(ini.writeString("X", " ", "1"));
    EXPECT_FALSE(ini.writeString("X]", "a", "1"));
    EXPECT_FALSE(ini.writeString("", "a", "1"));
    EXPECT_FALSE(ini.writeString("X", "a", "1\r\n[Y]"));
    EXPECT_FALSE(ini.writeString("X", QStringLiteral("日本"), "1"));
    EXPECT_FALSE(ini.isModified());
}

TEST_F(IniFileTest, FailedSaveIsReportedAndLeavesNoFile) {
    const QString path = QDir(m_dir.path()).filePath("Configs/VeskCamJoy.cfg");
    IniFile ini(path);
    ASSERT_TRUE(ini.writeInteger("X", "Min", 1));
    EXPECT_FALSE(ini.save());
    EXPECT_FALSE(ini.errorString().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QDir(m_dir.path()).exists("Configs"));  // the folder is not created
}

TEST_F(IniFileTest, FileThatCouldNotBeReadIsNotReplaced) {
    // Too large to be an INI file of the installation; a sparse file keeps the test fast.
    {
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(17 * 1024 * 1024));
    }
    IniFile ini(filePath());
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_EQ(ini.readInteger("X", "Min", 4), 4);
    ASSERT_TRUE(ini.writeInteger("X", "Min", 1));
    EXPECT_FALSE(ini.save());
    EXPECT_FALSE(ini.errorString().isEmpty());
    EXPECT_EQ(QFile(filePath()).size(), 17 * 1024 * 1024);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir.cfg"));
    IniFile directory(filePath("dir.cfg"));
    EXPECT_EQ(directory.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_FALSE(directory.save());
}

TEST_F(IniFileTest, SaveReplacesTheFileAtomically) {
    writeFile("[A]\r\nk=1\r\n");
    IniFile ini(filePath());
    ASSERT_TRUE(ini.writeInteger("A", "k", 2));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(), QByteArray("[A]\r\nk=2\r\n"));
    // Only the file itself is left behind: no temporary files.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("test.cfg")});
}

}  // namespace
}  // namespace vesk

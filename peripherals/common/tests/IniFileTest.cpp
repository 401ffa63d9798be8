/*
 * Runs IniFile against real files and byte arrays and compares the outcome byte for byte. A
 * typical test writes raw bytes, loads them into an IniFile, reads or changes values in memory,
 * calls save() and then looks at the file again, raw or through a second IniFile. The expectations
 * keep to a few rules: names match without regard to case, an edit touches only the value it
 * names, new lines follow the file's own line ends and encoding, and a file that could not be read
 * is left as it is. Refused writes must show no trace in the object.
 */
#include "peripherals/common/IniFile.h"
#include "testing/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <chrono>

namespace vesk {
namespace {

// Encodes through Qt's own codec and not through IniFile, so the expected bytes do not depend on
// the code under test.
QByteArray cp1251(const QString& text) {
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder of
// its own.
class IniFileTest : public ::testing::Test {
protected:
    QString filePath(const QString& name = QStringLiteral("test.cfg")) const {
        return QDir(m_dir.path()).filePath(name);
    }
    // Opening with WriteOnly truncates, so a test may call this repeatedly for the same name and
    // no old bytes remain. It returns nothing because the ASSERT macros need a void function.
    void writeFile(const QByteArray& bytes, const QString& name = QStringLiteral("test.cfg")) {
        QFile file(filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A file that cannot be opened gives a marker text, which keeps it apart from an empty file in
    // comparisons. Text mode is not used, so CR and LF arrive as they are stored.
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
    // Several tests rely on details here: [x] and [X] are one section by name, and Coef stands
    // only in the second; "Enabled = 1 " has blanks on both sides of the value; Hidden is
    // commented out. UpdateKeepsEveryOtherByte repeats the whole content, so a change here has to
    // be made there as well.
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
    // Differs from the expected number where the key must be found, and equals it where the reader
    // must fall back. A lookup that wrongly succeeds or fails therefore shows up.
    int defaultValue;
    int expected;
};

TEST_F(IniFileTest, ReadsIntegersCaseInsensitivelyWithDefaults) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    // Big holds 2147483648, one more than the largest 32-bit integer, and must give the default
    // instead of wrapping to a negative number.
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
    // The quotes around the value in the file are not part of the text that is read.
    EXPECT_EQ(ini.readString("X", "name"), QStringLiteral("Камера 1"));
    EXPECT_EQ(ini.readString("X", "nothing", "dflt"), QStringLiteral("dflt"));
    EXPECT_TRUE(ini.readBool("JOY", "enabled", false));
    EXPECT_TRUE(ini.readBool("x", "Max", true));  // non-number: the default
    EXPECT_FALSE(ini.readBool("x", "Max", false));
    EXPECT_TRUE(ini.readBool("x", "MIN", false));  // any integer but 0 is true
    EXPECT_TRUE(ini.hasKey("X", "MID"));
    EXPECT_FALSE(ini.hasKey("X", "Hidden"));
}

// The writes name keys in another case than the file does, yet the file's spelling must survive:
// writing "Min" turns "MIN=-5" into "MIN=12".
TEST_F(IniFileTest, UpdateKeepsEveryOtherByte) {
    writeFile(sampleFile());
    IniFile ini(filePath());
    ASSERT_TRUE(ini.writeInteger("X", "Min", 12));                      // replaced where it stands
    // The blanks on both sides stay, so "Enabled = 1 " becomes "Enabled = 0 ".
    ASSERT_TRUE(ini.writeBool("joy", "ENABLED", false));                // spacing around it kept
    ASSERT_TRUE(ini.writeInteger("x", "Mid", 64));                      // empty value filled
    // Coef exists only in the second [X], which lookups ignore, so it counts as new. It goes into
    // the first [x] right after "DUP=2", ahead of the comment ";Hidden=3", and the later "Coef=50"
    // stays.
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
    // A second object proves that the saved bytes read back, including the text encoded in code
    // page 1251.
    IniFile reread(filePath());
    EXPECT_EQ(reread.readString("x", "coef"), QStringLiteral("Тест"));
    EXPECT_EQ(reread.readInteger("buttons", "1", 0), 20011);
}

// A write is compared with what the key already reads: -5 over "-5" and true over "1" are no
// change, so isModified() stays false. save() must still report success.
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
    // Missing is not an error: reads give their defaults and save() may create the file, unlike
    // with Unreadable.
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Missing);
    EXPECT_EQ(ini.readInteger("Joy", "Enabled", 3), 3);
    ASSERT_TRUE(ini.writeBool("Joy", "Enabled", true));
    ASSERT_TRUE(ini.writeInteger("X", "Min", -1));
    // Joy is extended after X was added, so the new key has to go into the middle of the text,
    // behind "Enabled=1", and not at the end.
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
    // Each case adds a key to section A and then a section B. With "[A]\r\n\r\n[C]\r\n" the key
    // goes directly under its header, before the blank line. With "k=1\r\n" alone, the key belongs
    // to no section, so [A] is made after it. An unfinished last line is ended before anything is
    // added.
    const LineEndCase cases[] = {
        {"lf file", "[A]\nk=1\n", "[A]\nk=1\nn=5\n[B]\nm=6\n"},
        {"no final line end", "[A]\r\nk=1", "[A]\r\nk=1\r\nn=5\r\n[B]\r\nm=6\r\n"},
        {"section without keys", "[A]\r\n\r\n[C]\r\n", "[A]\r\nn=5\r\n\r\n[C]\r\n[B]\r\nm=6\r\n"},
        {"text before any section", "k=1\r\n", "k=1\r\n[A]\r\nn=5\r\n[B]\r\nm=6\r\n"},
    };
    for (const auto& c : cases) {
        // Replaces what the previous case left in the same file; the IniFile must be built after
        // this, since it loads in its constructor.
        writeFile(c.before);
        IniFile ini(filePath());
        ASSERT_TRUE(ini.writeInteger("A", "n", 5));
        ASSERT_TRUE(ini.writeInteger("B", "m", 6));
        ASSERT_TRUE(ini.save());
        EXPECT_EQ(readFile(), c.after) << c.name;
    }
}

// Each refused text would read back as something else: "a=b" would split at the wrong sign, ";a"
// would be a comment, "[a" would look like a header, "X]" would end its header early, and a value
// with a line break would start a section [Y]. The Japanese name has no form in code page 1251,
// the encoding of this file.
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
    // Succeeds although the folder is missing, because a write changes only memory; the disk is
    // first needed in save().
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
        // Must stay above IniFile::kMaxFileSize, or the file would no longer be refused for its
        // size.
        ASSERT_TRUE(file.resize(17 * 1024 * 1024));
    }
    IniFile ini(filePath());
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_EQ(ini.readInteger("X", "Min", 4), 4);
    // The write is accepted in memory even here. The refusal comes from save(), which would
    // otherwise replace the unread content with this single key.
    ASSERT_TRUE(ini.writeInteger("X", "Min", 1));
    EXPECT_FALSE(ini.save());
    EXPECT_FALSE(ini.errorString().isEmpty());
    EXPECT_EQ(QFile(filePath()).size(), 17 * 1024 * 1024);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir.cfg"));
    // A folder at the file's path is Unreadable and not Missing, and save() fails even though
    // nothing was changed.
    IniFile directory(filePath("dir.cfg"));
    EXPECT_EQ(directory.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_FALSE(directory.save());
}

TEST_F(IniFileTest, Utf8MarkIsRecognisedAndKept) {
    // The UTF-8 byte order mark. It stands directly before "[Joy]", so a reader that did not skip
    // it would miss the first header.
    const QByteArray mark("\xEF\xBB\xBF");
    writeFile(mark + QStringLiteral("[Joy]\r\nEnabled=1\r\nName=Камера\r\n").toUtf8());
    IniFile ini(filePath());
    ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    EXPECT_TRUE(ini.readBool("Joy", "Enabled", false)) << "the first section is found";
    EXPECT_EQ(ini.readString("Joy", "Name"), QStringLiteral("Камера")) << "UTF-8 text";
    ASSERT_TRUE(ini.writeBool("Joy", "Enabled", false));
    // The new text must be encoded in UTF-8 like the rest of the file; bytes of code page 1251
    // would make the file a mix of two encodings.
    ASSERT_TRUE(ini.writeString("Joy", "Place", QStringLiteral("Вход")));
    ASSERT_TRUE(ini.writeInteger("X", "Min", 3));
    ASSERT_TRUE(ini.save()) << ini.errorString().toStdString();
    EXPECT_EQ(readFile(),
              mark + QStringLiteral("[Joy]\r\nEnabled=0\r\nName=Камера\r\nPlace=Вход\r\n"
                                    "[X]\r\nMin=3\r\n")
                         .toUtf8());

    // A file of the mark alone gets its first section right after it.
    writeFile(mark);
    IniFile empty(filePath());
    ASSERT_TRUE(empty.writeInteger("A", "k", 1));
    ASSERT_TRUE(empty.save());
    EXPECT_EQ(readFile(), mark + "[A]\r\nk=1\r\n");
}

TEST_F(IniFileTest, Utf16FilesAreRefusedAndLeftAsTheyAre) {
    const QString joy = QStringLiteral("[Joy]\r\nEnabled=1\r\n");
    // Builds the bytes by hand, two per character. For "[" (0x005B) the high byte is 0 and the low
    // byte is 0x5B, so big-endian gives 00 5B and little-endian gives 5B 00. The mark is optional,
    // since such files must be recognised without it too.
    const auto utf16 = [](bool bigEndian, bool mark, const QString& text) {
        QByteArray bytes;
        if (mark)
            bytes += bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (const QChar c : text) {
            const char hi = static_cast<char>(c.unicode() >> 8);
            const char lo = static_cast<char>(c.unicode() & 0xFF);
            // The length of 1 is given explicitly because the high byte is zero for Latin letters,
            // and a plain C string would end there and lose it.
            bytes += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1}
                               : QByteArray{&lo, 1} + QByteArray{&hi, 1};
        }
        return bytes;
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"little-endian with mark", utf16(false, true, joy)},
        {"big-endian with mark", utf16(true, true, joy)},
        {"little-endian without mark", utf16(false, false, joy)},
        {"big-endian without mark", utf16(true, false, joy)},
        // Without the mark, the text's first line may be blank or indented.
        {"little-endian, blank first line", utf16(false, false, "\r\n" + joy)},
        {"big-endian, blank first line", utf16(true, false, "\r\n" + joy)},
        {"little-endian, LF line ends",
         utf16(false, false, QStringLiteral("\n[Joy]\nEnabled=1\n"))},
        {"big-endian, indented", utf16(true, false, QStringLiteral("\t[Joy]\r\nEnabled=1\r\n"))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(bytes);
        IniFile ini(filePath());
        EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Unreadable);
        EXPECT_TRUE(ini.errorString().contains(QStringLiteral("кодировке UTF-16")))
            << ini.errorString().toStdString();
        // The file says Enabled=1, so false shows that the default is returned and nothing was
        // taken from the refused text.
        EXPECT_FALSE(ini.readBool("Joy", "Enabled", false));
        ASSERT_TRUE(ini.writeBool("Joy", "Enabled", false));
        EXPECT_FALSE(ini.save());
        // After the failed save the error text also says that the file is not overwritten, in
        // place of the bare loading reason.
        EXPECT_TRUE(ini.errorString().contains(QStringLiteral("не перезаписывается")));
        EXPECT_EQ(readFile(), bytes);
    }
}

TEST_F(IniFileTest, NamesAndValuesWithAZeroCharacterAreRefused) {
    // A UTF-16 mark, a CR LF, then a section whose name holds zero bytes. Written into a new
    // file, that name would begin it with "[", zero, "e", zero: a file read back as UTF-16.
    const QByteArray marked("\xFF\xFE\r\n[\0e\0\0\x8B]\r\nE=1\r\n", 19);
    const QString section = QString(QChar(0)) + QLatin1Char('e') + QChar(0) + QChar(0) +
                            QChar(0x2039);  // the name as code page 1251 gives it
    writeFile(marked);
    IniFile ini(filePath());
    EXPECT_EQ(ini.loadStatus(), IniFile::LoadStatus::Unreadable);
    // Unlike an ordinary write to an unreadable file, which is accepted in memory, this one is
    // refused at once because of the zero characters in the name.
    EXPECT_FALSE(ini.writeInteger(section, QStringLiteral("E"), 111999));
    // What the object holds after the refusal must itself load, so it must not have picked up
    // bytes that look like UTF-16.
    EXPECT_TRUE(IniFile::fromBytes(ini.bytes()).loadStatus() != IniFile::LoadStatus::Unreadable);
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(readFile(), marked);

    const QString zero(QChar(0));
    IniFile fresh(filePath(QStringLiteral("new.cfg")));
    EXPECT_FALSE(fresh.writeInteger(section, QStringLiteral("k"), 1));
    EXPECT_FALSE(fresh.writeInteger(QStringLiteral("A") + zero, QStringLiteral("k"), 1));
    EXPECT_FALSE(fresh.writeInteger(QStringLiteral("A"), zero + QStringLiteral("k"), 1));
    // The installation's programs read texts up to a zero: the value would come back cut.
    EXPECT_FALSE(fresh.writeString(QStringLiteral("A"), QStringLiteral("k"),
                                   QStringLiteral("1") + zero + QStringLiteral("2")));
    EXPECT_FALSE(fresh.isModified());
    // The same object still takes a proper write after the refusals, and the saved file must hold
    // nothing of the refused names.
    ASSERT_TRUE(fresh.writeInteger(QStringLiteral("A"), QStringLiteral("k"), 1));
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(readFile(QStringLiteral("new.cfg")), QByteArray("[A]\r\nk=1\r\n"));
}

// All bytes of a literal, zero bytes included.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
    // N counts the terminator that the compiler adds, hence N - 1: "a\0b" has N = 4 and gives 3
    // bytes. Without a length, QByteArray would stop at the first zero.
    return QByteArray(text, static_cast<int>(N - 1));
}

struct ZeroCase {
    const char* name;
    QByteArray file;
    QString section, key;  // the names as they read up to the zero
    QString value;         // what the key reads
    QByteArray written;    // the file after the key is set to 5
};

// The installation's programs read a name or a value up to a zero byte, whatever bytes follow
// and whatever the file's encoding; so does the reader, and a write finds the key by that name.
TEST_F(IniFileTest, AZeroByteEndsANameOrValueInEveryEncoding) {
    const QByteArray mark("\xEF\xBB\xBF");
    // A zero in a name hides the rest from lookups, but the rest stays in the file: "A\0abled=1"
    // is found as "A" and becomes "A\0abled=5". A zero in a value goes with the value, since the
    // whole of it is replaced: "K=a\0\xC1" becomes "K=5". The bytes after the zero must not
    // influence how the part before it is decoded.
    const ZeroCase cases[] = {
        {"ASCII key", bytes("[S]\r\nA\0abled=1\r\n"), "S", "A", "1",
         bytes("[S]\r\nA\0abled=5\r\n")},
        {"1251 key", bytes("[S]\r\n\x82\0abled=1\r\n"), "S", QStringLiteral("\u201A"), "1",
         bytes("[S]\r\n\x82\0abled=5\r\n")},
        {"ASCII key, 1251 after the zero", bytes("[S]\r\nA\0\xC0=1\r\n"), "S", "A", "1",
         bytes("[S]\r\nA\0\xC0=5\r\n")},
        {"1251 section", bytes("[\xC0\0x]\r\nK=1\r\n"), QStringLiteral("\u0410"), "K", "1",
         bytes("[\xC0\0x]\r\nK=5\r\n")},
        {"1251 value", bytes("[S]\r\nK=\xC0\0\xC1\r\n"), "S", "K", QStringLiteral("\u0410"),
         bytes("[S]\r\nK=5\r\n")},
        {"ASCII value, 1251 after the zero", bytes("[S]\r\nK=a\0\xC1\r\n"), "S", "K", "a",
         bytes("[S]\r\nK=5\r\n")},
        {"UTF-8 key", mark + bytes("[S]\r\n\xD0\x9A\0ey=1\r\n"), "S", QStringLiteral("\u041A"), "1",
         mark + bytes("[S]\r\n\xD0\x9A\0ey=5\r\n")},
        {"UTF-8 value", mark + bytes("[S]\r\nK=\xD0\x9A\0\xD0\x9B\r\n"), "S", "K",
         QStringLiteral("\u041A"), mark + bytes("[S]\r\nK=5\r\n")},
    };
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No file is involved: the object is built from bytes and its result is taken with
        // bytes().
        IniFile ini = IniFile::fromBytes(c.file);
        ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
        EXPECT_TRUE(ini.hasKey(c.section, c.key));
        EXPECT_EQ(ini.readString(c.section, c.key), c.value);
        ASSERT_TRUE(ini.writeInteger(c.section, c.key, 5));
        EXPECT_EQ(ini.bytes(), c.written);
    }
}

// Every key that the test names, with its value, before and after a write.
struct ValueOf {
    QString section, key, value;
    // Compares all three members and lets whole vectors be compared with ==.
    bool operator==(const ValueOf&) const = default;
};

std::vector<ValueOf> valuesOf(const IniFile& ini,
                              const std::vector<std::pair<QString, QString>>& keys) {
    std::vector<ValueOf> values;
    for (const auto& [section, key] : keys)
        values.push_back({section, key, ini.readString(section, key, QStringLiteral("<none>"))});
    return values;
}

struct UntouchedCase {
    const char* name;
    QByteArray before;
    const char* section;  // the one key written
    const char* key;
    QByteArray after;
};

TEST_F(IniFileTest, AWriteNeverChangesAKeyItDidNotName) {
    // Covers the keys used in the cases below; a new case with another key has to add it here, or
    // changes to that key would go unseen.
    const std::vector<std::pair<QString, QString>> keys = {
        {"s", "k"}, {"s", "m"}, {"t", "a"}, {"s", "n"}, {"u", "b"}};
    // A lone CR at the end is completed to CR LF before a line is added: "k=\"v\"\r" is followed
    // by "\nn=5\n", the new line itself ending in LF as the file's first line does. When an
    // existing key is replaced, the final CR stays alone. A value of blanks is filled directly
    // after "=", with the blanks kept behind it.
    const UntouchedCase cases[] = {
        // The last line ends in a lone CR: it is a line end, not a part of the value.
        {"lone CR, new key", "[s]\nk=\"v\"\r", "s", "n", "[s]\nk=\"v\"\r\nn=5\n"},
        {"lone CR, new section", "[s]\r\nk=v\r", "u", "b", "[s]\r\nk=v\r\n[u]\r\nb=5\r\n"},
        {"lone CR, replaced key", "[s]\r\nk=1\r\nm=v\r", "s", "k", "[s]\r\nk=5\r\nm=v\r"},
        {"no final line end", "[s]\r\nk=v", "s", "n", "[s]\r\nk=v\r\nn=5"},
        {"header last, lone CR", "[t]\r\na=1\r\n[s]\r", "s", "n", "[t]\r\na=1\r\n[s]\r\nn=5\r\n"},
        {"blank value", "[s]\r\nk=\r\nm= \t\r\n", "s", "m", "[s]\r\nk=\r\nm=5 \t\r\n"},
        {"duplicate section", "[s]\r\nk=1\r\n[S]\r\nn=2\r\n", "s", "n",
         "[s]\r\nk=1\r\nn=5\r\n[S]\r\nn=2\r\n"},
        {"comment and junk after the last key", "[s]\nk=1\n;c\njunk\n[t]\na=2\n", "s", "m",
         "[s]\nk=1\nm=5\n;c\njunk\n[t]\na=2\n"},
        // Zero bytes at the start that, with the line end added, once looked like UTF-16.
        {"a zero byte", QByteArray("\0", 1), "u", "b", QByteArray("\0\r\n[u]\r\nb=5\r\n", 13)},
        {"zero, letter, zero", QByteArray("\0a\0", 3), "u", "b",
         QByteArray("\0a\0\r\n[u]\r\nb=5\r\n", 15)},
        {"zero, CR, zero", QByteArray("\0\r\0", 3), "u", "b",
         QByteArray("\0\r\0\r\n[u]\r\nb=5\r\n", 15)},
        {"zero, LF, zero", QByteArray("\0\n\0", 3), "u", "b", QByteArray("\0\n\0\n[u]\nb=5\n", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.before);
        IniFile ini(filePath());
        // Must be taken before the write, as it is the basis of the expected values.
        const auto before = valuesOf(ini, keys);
        ASSERT_TRUE(ini.writeInteger(c.section, c.key, 5));
        EXPECT_EQ(ini.readInteger(c.section, c.key, 0), 5);
        ASSERT_TRUE(ini.save());
        EXPECT_EQ(readFile(), c.after);
        IniFile reread(filePath());
        EXPECT_EQ(reread.readInteger(c.section, c.key, 0), 5);
        // The expected state is the old snapshot with only the written key set to 5. This
        // comparison minds case, so the cases must spell section and key as the list does.
        auto expected = before;
        for (ValueOf& v : expected) {
            if (v.section == QLatin1String(c.section) && v.key == QLatin1String(c.key))
                v.value = QStringLiteral("5");
        }
        // Checked both on the reloaded file and on the object that was edited, since the two could
        // disagree if the text in memory and its lookup data drifted apart.
        EXPECT_TRUE(valuesOf(reread, keys) == expected);
        EXPECT_TRUE(valuesOf(ini, keys) == expected);
    }
}

TEST_F(IniFileTest, LookupsDoNotGrowWithTheFile) {
    // A file at the largest size taken, of one-line sections, and the wanted key at its end.
    const QByteArray tail = "[Joy]\r\nEnabled=1\r\n";
    QByteArray bytes;
    bytes.reserve(IniFile::kMaxFileSize);
    // 5 is the length of "[a]\r\n". The loop stops while the tail still fits, so the file comes
    // within a few bytes of the limit but not over it.
    while (bytes.size() + 5 + tail.size() <= IniFile::kMaxFileSize)
        bytes += "[a]\r\n";
    bytes += tail;
    writeFile(bytes);
    IniFile ini(filePath());
    ASSERT_EQ(ini.loadStatus(), IniFile::LoadStatus::Loaded);
    // Processor time, which a loaded machine does not stretch as it does the time on the clock.
    const auto cpuStart = vesk::test::threadCpuTime();
    // As many look-ups and writes as the joystick tool makes in a session, ten times over.
    int sum = 0;
    // The key names cycle through 1 to 32, so the first 32 writes add lines to [Buttons] and the
    // later ones replace values. Lookups are mixed with the writes, so a lookup structure rebuilt
    // from the whole file after each change would count against the time as well.
    for (int i = 0; i < 500; ++i) {
        sum += ini.readInteger("Joy", "Enabled", 0);
        ASSERT_TRUE(ini.writeInteger("Buttons", QString::number(i % 32 + 1), i));
    }
    EXPECT_EQ(sum, 500);
    // Each look-up once decoded every line of the file: this took minutes.
    EXPECT_LT(vesk::test::threadCpuTime() - cpuStart, std::chrono::seconds(5));

    // Pads the content to exactly one byte over the limit, the smallest size that must be refused.
    bytes.append(static_cast<int>(IniFile::kMaxFileSize + 1 - bytes.size()), ';');
    writeFile(bytes);
    IniFile tooLarge(filePath());
    EXPECT_EQ(tooLarge.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_TRUE(tooLarge.errorString().startsWith(QStringLiteral("файл слишком велик")))
        << tooLarge.errorString().toStdString();
}

TEST_F(IniFileTest, ReasonsAreGivenInRussian) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.cfg"));
    IniFile folder(filePath("folder.cfg"));
    EXPECT_EQ(folder.loadStatus(), IniFile::LoadStatus::Unreadable);
    EXPECT_EQ(folder.errorString(), QStringLiteral("на месте файла находится папка"));
    EXPECT_FALSE(folder.save());
    // The save error wraps the loading reason in brackets, so the user learns both why the file
    // was not read and why it is not written.
    EXPECT_EQ(folder.errorString(),
              QStringLiteral("файл не был прочитан (на месте файла находится папка), поэтому он "
                             "не перезаписывается"));

    // The file is merely missing here, so the write is accepted and the problem shows only in
    // save(), which names the missing folder.
    IniFile noFolder(filePath("Configs/a.cfg"));
    ASSERT_TRUE(noFolder.writeInteger("A", "k", 1));
    EXPECT_FALSE(noFolder.save());
    EXPECT_EQ(noFolder.errorString(),
              QStringLiteral("папка \"%1\" не существует").arg(filePath("Configs")));
}

// Looks at what remains after a save: the new content and a folder with a single entry. Hidden
// files are listed too, so a temporary file whose name begins with a dot would also be found.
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

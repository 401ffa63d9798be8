/*
 * Checks how the USB reader's settings and the key constant are read from and written to
 * configuration files. Each test works in its own temporary HidRoot: it puts bytes on disk or
 * leaves the file out, calls the settings functions, and compares the values read back, the error
 * text or the whole file byte for byte.
 */
#include "HidFiles.h"

#include "peripherals/hid/HidSettings.h"

#include <QDir>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

QByteArray cp1251(const QString& text) {
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

TEST(HidSettingsTest, AMissingFileReadsAsDefaults) {
    HidRoot root;
    const HidDevSettings settings = readHidDev(root.centerConfig());
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.vid, 0);
    EXPECT_EQ(settings.pid, 0);
    EXPECT_EQ(settings.periodMs, 250);
}

TEST(HidSettingsTest, AReaderStoredInAFileOfAZeroByteReadsBack) {
    HidRoot root;
    // The length is given because a QByteArray made from the literal alone would end at the zero
    // byte and be empty.
    writeAll(root.centerConfig(), QByteArray("\0", 1));
    QString error;
    ASSERT_TRUE(writeHidReader(root.centerConfig(), 0x0823, 0x500A, 0, &error))
        << error.toStdString();
    const HidDevSettings settings = readHidDev(root.centerConfig());
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.vid, 0x0823);
    EXPECT_EQ(settings.pid, 0x500A);
    // A stored period of 0 comes back as 0; the default of 250 stands in only where the setting is
    // absent.
    EXPECT_EQ(settings.periodMs, 0);
}

TEST(HidSettingsTest, SettingTheReaderChangesOnlyItsKeys) {
    HidRoot root;
    const QByteArray before = cp1251(QStringLiteral(
        "; VeskCenter\r\n[Main]\r\nTitle=Центр наблюдения\r\n[hiddev]\r\nenabled=0\r\n"
        "PeriodMS=300\r\n\r\n[Other]\r\nX=1\r\n"));
    writeAll(root.centerConfig(), before);

    QString error;
    ASSERT_TRUE(writeHidReader(root.centerConfig(), 0x08FF, 0x0009, 300, &error))
        << error.toStdString();
    const QByteArray after = readAll(root.centerConfig());
    // The section and key are found although the file spells them in lower case, and that spelling
    // is kept. VID and PID, absent before, go to the end of the section, ahead of the blank line,
    // in decimal: 0x08FF is 2303.
    EXPECT_EQ(after,
              cp1251(QStringLiteral(
                  "; VeskCenter\r\n[Main]\r\nTitle=Центр наблюдения\r\n[hiddev]\r\n"
                  "enabled=1\r\nPeriodMS=300\r\nVID=2303\r\nPID=9\r\n\r\n[Other]\r\nX=1\r\n")));

    const HidDevSettings settings = readHidDev(root.centerConfig());
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.vid, 0x08FF);
    EXPECT_EQ(settings.pid, 0x0009);
    EXPECT_EQ(settings.periodMs, 300);
}

TEST(HidSettingsTest, RemovingTheReaderKeepsItsIds) {
    HidRoot root;
    QString error;
    ASSERT_TRUE(writeHidReader(root.centerConfig(), 0x1234, 0xABCD, 250, &error));
    ASSERT_TRUE(writeHidRemoved(root.centerConfig(), &error));
    // The first write creates the file with its section; removal then turns only Enabled to 0. The
    // ids stay in decimal: 0x1234 is 4660 and 0xABCD is 43981.
    EXPECT_EQ(readAll(root.centerConfig()),
              QByteArray("[HIDdev]\r\nEnabled=0\r\nVID=4660\r\nPID=43981\r\nPeriodMS=250\r\n"));
    EXPECT_FALSE(readHidDev(root.centerConfig()).enabled);
}

TEST(HidSettingsTest, AFileThatCannotBeWrittenIsReported) {
    HidRoot root;
    // HidRoot makes only "Configs", so the folder "missing" does not exist and the write must fail
    // rather than create it.
    const QString noFolder = root.root() + QStringLiteral("/missing/VeskCenter.cfg");
    QString error;
    EXPECT_FALSE(writeHidReader(noFolder, 1, 2, 250, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(HidSettingsTest, IdsOutsideSixteenBitsReadAsZero) {
    HidRoot root;
    // Cut to 16 bits, 70000 would read as 4464 and -1 as 65535, both plausible ids; zero is
    // expected instead, while Enabled is still honoured.
    writeAll(root.centerConfig(), "[HIDdev]\r\nEnabled=1\r\nVID=70000\r\nPID=-1\r\n");
    const HidDevSettings settings = readHidDev(root.centerConfig());
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.vid, 0);
    EXPECT_EQ(settings.pid, 0);
}

TEST(HidSettingsTest, TheKeyConstantIsASettingWithADefault) {
    struct Case {
        const char* file;
        std::uint8_t expected;
        const char* problem;  // nullptr: the constant is known
    };
    // An absent file, section or key gives the default and counts as known; a value that is
    // present but unusable gives the default with a problem text. The 0x15A row needs that text:
    // cut to a byte it would be 0x5A, the default itself, so the value alone would not show the
    // difference.
    const Case cases[] = {
        {nullptr, kDefaultKeyXor, nullptr},
        {"[UserFile]\r\nOther=1\r\n", kDefaultKeyXor, nullptr},
        {"[Other]\r\nKeyXor=0x15A\r\n", kDefaultKeyXor, nullptr},
        {"[UserFile]\r\nKeyXor=0xA7\r\n", 0xA7, nullptr},
        {"[UserFile]\r\nKeyXor= 0Xff \r\n", 0xFF, nullptr},
        {"[UserFile]\r\nKeyXor=17\r\n", 17, nullptr},
        {"[UserFile]\r\nKeyXor=0\r\n", 0, nullptr},
        {"[UserFile]\r\nKeyXor=256\r\n", kDefaultKeyXor, "значение KeyXor=256 не умещается в байт"},
        {"[UserFile]\r\nKeyXor=0x15A\r\n", kDefaultKeyXor,
         "значение KeyXor=0x15A не умещается в байт"},
        {"[UserFile]\r\nKeyXor=-1\r\n", kDefaultKeyXor, "значение KeyXor=-1 не умещается в байт"},
        {"[UserFile]\r\nKeyXor=99999999999999999999\r\n", kDefaultKeyXor, "не число"},
        {"[UserFile]\r\nKeyXor=zz\r\n", kDefaultKeyXor, "значение KeyXor=zz не число"},
        {"[UserFile]\r\nKeyXor=0x\r\n", kDefaultKeyXor, "значение KeyXor=0x не число"},
        {"[UserFile]\r\nKeyXor=\r\n", kDefaultKeyXor, "у KeyXor нет значения"},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the file of one case from being read by the next, which
        // matters for a case that writes none.
        HidRoot root;
        if (c.file != nullptr) {
            writeAll(root.toolSettings(), c.file);
        }
        const KeyXorSetting setting = readKeyXor(root.toolSettings());
        EXPECT_EQ(setting.value, c.expected) << (c.file ? c.file : "none");
        EXPECT_EQ(setting.known(), c.problem == nullptr) << (c.file ? c.file : "none");
        if (c.problem != nullptr) {
            EXPECT_TRUE(setting.problem.contains(QString::fromUtf8(c.problem)))
                << setting.problem.toStdString();
            EXPECT_TRUE(setting.problem.contains(QDir::toNativeSeparators(root.toolSettings())));
        }
    }
}

TEST(HidSettingsTest, AKeyConstantFileThatCannotBeReadLeavesTheConstantUnknown) {
    HidRoot root;
    // These are a UTF-16 little-endian byte order mark and the characters "[U". The explicit
    // length keeps the zero bytes in the array. Unlike an absent file, one that exists but cannot
    // be read must not count as a known constant.
    writeAll(root.toolSettings(), QByteArray("\xFF\xFE[\0U\0", 6));
    const KeyXorSetting setting = readKeyXor(root.toolSettings());
    EXPECT_FALSE(setting.known());
    EXPECT_TRUE(setting.problem.startsWith(QStringLiteral("файл \"%1\" не прочитан: ")
                                               .arg(QDir::toNativeSeparators(root.toolSettings()))))
        << setting.problem.toStdString();
    EXPECT_TRUE(setting.problem.contains(QStringLiteral("UTF-16")));
}

}  // namespace
}  // namespace vesk::test

/*
 * Tests the log settings window against a real logs.cfg in a temporary program folder. A test
 * writes the file or leaves it out, builds the form on the shared context, changes the spin boxes
 * and clicks a button. It then checks the file on disk, the recorded message boxes and the number
 * of rescans requested. Files must be in place before the form is built where a test depends on
 * the values loaded from them.
 */
#include "diag/QSettingsForm.h"
#include "diag/rules/LogsFolderScan.h"

#include "diag/rules/tests/QtPrinters.h"
#include "testing/TempDir.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

namespace vesk::diag {
namespace {

// A program folder of its own and the form on it.
class QSettingsFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
        ASSERT_TRUE(_dir.ok());
        _context.programDir = QString::fromStdString(_dir.path().string());
        _context.reporter = &_boxes;
        _context.requestExit = [](int) {};
        // Stands in for the page refresh and just counts the calls, so a test can tell a save that
        // rescans from one that does not.
        _context.updateModulePages = [this] { ++_rescans; };
    }
    QString cfgPath() const { return _context.programDir + "/Logs/logs.cfg"; }
    // Replaces the whole file, since WriteOnly truncates it. The QFile closes when the helper
    // returns, so the text is on disk for the next reader. A failed ASSERT leaves this helper
    // alone and the calling test goes on.
    void writeCfg(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(_context.programDir + "/Logs"));
        QFile file(cfgPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A missing file and an empty one both give an empty array.
    QByteArray readCfg() const {
        QFile file(cfgPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Parses the file afresh on each call, so it reflects the latest save. Malformed text makes
    // YAML::Load throw; tests with a damaged file compare raw bytes through readCfg instead.
    YAML::Node cfg() const { return YAML::Load(readCfg().toStdString()); }
    QSpinBox* keep(QSettingsForm& f) { return f.findChild<QSpinBox*>("edMaxDaysToKeep"); }
    QSpinBox* show(QSettingsForm& f) { return f.findChild<QSpinBox*>("edMaxDaysToShow"); }
    // QPushButton::click emits its signal at once, so with direct connections the handler has
    // finished when this returns. The name must match an existing button, as the pointer is used
    // unchecked.
    void click(QSettingsForm& f, const char* button) { f.findChild<QPushButton*>(button)->click(); }

    vesk::test::TempDir _dir;
    CViewerContext _context;
    CRecordingReporter _boxes;
    int _rescans = 0;
};

TEST_F(QSettingsFormTest, TheFormAsDescribed) {
    QSettingsForm form(nullptr, _context);
    EXPECT_EQ(form.objectName(), "QSettingsForm");
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Настройки логов"));
    EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(form.size(), QSize(348, 215));
    EXPECT_FALSE(form.isVisible());
    ASSERT_NE(keep(form), nullptr);
    ASSERT_NE(show(form), nullptr);
    EXPECT_EQ(keep(form)->minimum(), 1);
    EXPECT_EQ(keep(form)->maximum(), 365);
    EXPECT_EQ(show(form)->minimum(), 1);
    EXPECT_EQ(show(form)->maximum(), 31);
    EXPECT_EQ(form.findChild<QLabel*>("lblMaxDaysToKeep")->text(),
              QString::fromUtf8("Количество дней логов, хранящихся на диске"));
    EXPECT_EQ(form.findChild<QLabel*>("lblMaxDaysToShow")->text(),
              QString::fromUtf8("Количество дней логов, показываемых в программе"));
    // The trailing newline in the prefix pins down the complete first line of the tooltip and
    // leaves the rest open.
    EXPECT_TRUE(form.findChild<QLabel*>("lblMaxDaysToShow")
                    ->toolTip()
                    .startsWith(QString::fromUtf8("Ограничение количества последних дней, "
                                                  "которые загружаются с диска\n")));
    EXPECT_EQ(form.findChild<QPushButton*>("buttonApply")->text(), QString::fromUtf8("Применить"));
    EXPECT_EQ(form.findChild<QPushButton*>("buttonCancel")->text(), QString::fromUtf8("Отмена"));
    EXPECT_EQ(form.findChild<QWidget*>("BottomPanel")->maximumHeight(), 40);
}

// Neither the Logs folder nor the file exists at the start, so Apply has to create both. The
// untouched default of 7 is written along with the edited 30.
TEST_F(QSettingsFormTest, AMissingFileShowsTheDefaultsAndSavingCreatesIt) {
    QSettingsForm form(nullptr, _context);
    EXPECT_EQ(keep(form)->value(), 14);
    EXPECT_EQ(show(form)->value(), 7);
    form.show();
    keep(form)->setValue(30);
    click(form, "buttonApply");
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(_boxes.shown().empty());
    EXPECT_EQ(cfg()["MaxDaysToKeep"].as<int>(), 30);
    EXPECT_EQ(cfg()["MaxDaysToShow"].as<int>(), 7);
    EXPECT_EQ(_rescans, 0);  // the number of days to show did not change
}

TEST_F(QSettingsFormTest, StoredValuesOutsideTheRangesAreClampedAndSavedClamped) {
    // Both ends are covered: 1000 comes down to the maximum of 365, and 0 goes up to the minimum
    // of 1.
    writeCfg("MaxDaysToKeep: 1000\nMaxDaysToShow: 0\nDBVersion: 150210\n");
    QSettingsForm form(nullptr, _context);
    form.show();
    EXPECT_EQ(keep(form)->value(), 365);
    EXPECT_EQ(show(form)->value(), 1);
    click(form, "buttonApply");
    EXPECT_EQ(cfg()["MaxDaysToKeep"].as<int>(), 365);
    EXPECT_EQ(cfg()["MaxDaysToShow"].as<int>(), 1);
}

TEST_F(QSettingsFormTest, SavingKeepsWhatElseTheFileHoldsNowAndRescansOnAChange) {
    writeCfg("MaxDaysToKeep: 14\n");
    QSettingsForm form(nullptr, _context);
    form.show();
    // The log writer records the layout while the form is open.
    writeCfg("MaxDaysToKeep: 14\nDBVersion: 150210\nOther: kept\n");
    // The file has no MaxDaysToShow, so the form started from 7; going to 3 is the change that
    // causes the single rescan.
    show(form)->setValue(3);
    click(form, "buttonApply");
    EXPECT_FALSE(form.isVisible());
    const YAML::Node saved = cfg();
    // These two keys were absent when the form was built, so they survive only if saving reads the
    // file again and merges its values into it.
    EXPECT_EQ(saved["DBVersion"].as<int>(), 150210);
    EXPECT_EQ(saved["Other"].as<std::string>(), "kept");
    EXPECT_EQ(saved["MaxDaysToShow"].as<int>(), 3);
    EXPECT_EQ(_rescans, 1);
    EXPECT_EQ(form.maxDaysToShow(), 3);
}

TEST_F(QSettingsFormTest, AChangedNumberOfDaysRescansWithTheNewNumber) {
    for (int d = 1; d <= 5; ++d)
        ASSERT_TRUE(QDir().mkpath(_context.programDir + QString("/Logs/2017-Jun-0%1").arg(d)));
    QSettingsForm form(nullptr, _context);
    // The scan asks the form for its limit. Both lambdas refer to the local form or fixture, so
    // they must not be called after the test body ends.
    _context.maxDaysToShow = [&] { return form.maxDaysToShow(); };
    _context.updateModulePages = [&] { scanLogsFolder(_context); };
    ASSERT_EQ(scanLogsFolder(_context), ScanResult::Ok);
    // With no settings file the limit is 7, so all five folders are listed.
    EXPECT_EQ(_context.dayFolders.size(), 5);
    form.show();
    show(form)->setValue(3);
    click(form, "buttonApply");
    // The limit of 3 keeps the latest days in ascending order. This holds only if the form takes
    // over the new number before it calls updateModulePages; otherwise the scan would still use 7
    // and list five.
    EXPECT_EQ(_context.dayFolders, QStringList({"2017-Jun-03", "2017-Jun-04", "2017-Jun-05"}));
}

TEST_F(QSettingsFormTest, CancelKeepsTheFileAndTheStoredNumberOfDays) {
    writeCfg("MaxDaysToKeep: 10\nMaxDaysToShow: 5\nDBVersion: 150210\n");
    const QByteArray before = readCfg();
    QSettingsForm form(nullptr, _context);
    form.show();
    keep(form)->setValue(20);
    show(form)->setValue(9);
    click(form, "buttonCancel");
    EXPECT_FALSE(form.isVisible());
    // Comparing bytes also catches a rewrite that would leave the parsed values equal.
    EXPECT_EQ(readCfg(), before);
    // maxDaysToShow gives the stored number, not what the spin box held: the edit to 9 leaves it
    // at 5.
    EXPECT_EQ(form.maxDaysToShow(), 5);
    EXPECT_EQ(keep(form)->value(), 10);
    EXPECT_EQ(_rescans, 0);

    // The window's close box is a cancel as well.
    form.show();
    show(form)->setValue(9);
    form.close();
    EXPECT_EQ(form.maxDaysToShow(), 5);
}

TEST_F(QSettingsFormTest, ADamagedFileIsNotReplacedAndTheFormStaysOpen) {
    // The unclosed bracket makes the whole text unparsable, so the DBVersion after it could not be
    // carried over into a new file.
    const QByteArray damaged = "MaxDaysToKeep: [unclosed\nDBVersion: 150210\n";
    writeCfg(damaged);
    QSettingsForm form(nullptr, _context);
    form.show();
    show(form)->setValue(4);
    click(form, "buttonApply");
    EXPECT_TRUE(form.isVisible());
    // The user's edit stays in the box, so it is not lost with the failed save.
    EXPECT_EQ(show(form)->value(), 4);
    EXPECT_EQ(readCfg(), damaged);
    // One box in total, so loading the damaged file was silent and Apply reported it. ASSERT stops
    // the test before the indexing below.
    ASSERT_EQ(_boxes.shown().size(), 1u);
    EXPECT_EQ(_boxes.shown()[0].icon, MessageIcon::Critical);
    EXPECT_EQ(_boxes.shown()[0].title, QString::fromUtf8("Ошибка"));
    EXPECT_TRUE(_boxes.shown()[0].text.contains(cfgPath()));
    EXPECT_EQ(_rescans, 0);
    form.close();
}

TEST_F(QSettingsFormTest, AFailedWriteIsShownAndTheFormStaysOpen) {
    // "Logs" is a file: no folder can be made for the settings.
    QFile blocker(_context.programDir + "/Logs");
    // Opening for writing creates the empty file, which stays after close and makes mkpath fail on
    // that name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettingsForm form(nullptr, _context);
    form.show();
    keep(form)->setValue(21);
    click(form, "buttonApply");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(keep(form)->value(), 21);
    ASSERT_EQ(_boxes.shown().size(), 1u);
    EXPECT_EQ(_boxes.shown()[0].text,
              QString::fromUtf8("Не удалось записать настройки в файл \"") + cfgPath() + "\".");
    form.close();
}

}  // namespace
}  // namespace vesk::diag

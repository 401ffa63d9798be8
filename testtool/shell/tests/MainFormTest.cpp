// The main form offscreen on the simulated capture driver: start-up, the view of a table of
// installations, editing with cancel and apply, the search, the dialogs, and the refusal of
// a second copy.
#include "platform/tests/TestSupport.h"
#include "testing/ReadFile.h"
#include "testing/TempDir.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/ClickPanel.h"
#include "testtool/shell/HalvorDialog.h"
#include "testtool/shell/MainForm.h"
#include "testtool/shell/PaintingClock.h"
#include "testtool/shell/QtReporter.h"
#include "testtool/shell/StartUp.h"
#include "testtool/shell/tests/MainFormFixture.h"

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace vesk::testtool {
namespace {

namespace fs = std::filesystem;

// Returns the caption as it stands, leading blanks included, so the expected strings in the tests
// have to carry the same padding.
std::string text(QLabel* label) {
    return label->text().toStdString();
}

// Supplies the clock that the base fixture asks for through formClock() when startMainForm() makes
// the context. The clock belongs to this derived class and is therefore destroyed before the
// base's ctx and form; TearDown resets those two first, so neither outlives the clock it was made
// with.
class MainFormTest : public MainFormFixture {
protected:
    Clock& formClock() override { return clock; }
    // Gives FormCreate's result: false means the program must not run. A test may call it again
    // for another start from the same folders, but should reset form and then ctx in between.
    bool start() { return startMainForm(); }

    // Pauses pass at once.
    ManualClock clock;
};

// One installation and what the form must show for it. Indices are 0-based while captions count
// from 1, so index 3 is captioned "4". The lists name only samples to check: an input absent from
// testEnabled is not asserted to be disabled.
struct ViewCase {
    const char* name;
    const char* scenario;
    std::function<void(TEquipConfig&, ScreenCopies&, ScreenValues&)> config;
    int height;
    int inputs;
    std::vector<std::pair<int, std::string>> captions;
    std::vector<int> testEnabled;
    std::vector<int> ipInputs;  // "тест" shown and usable, "синхр" only while editing
};

// The 28-input case adds up as 20 + 3 + 2 + 2 boards and one IP input, in that order: indices
// 0-19, 20-22, 23-24, 25-26 and 27, which is why the captions are sampled at 20, 23, 25 and 27.
// Three DI panels add 62 pixels each to the plain height: 762 + 3 * 62 = 948.
TEST_F(MainFormTest, ViewOfATableOfInstallations) {
    // Files are still written for these cases, but with no board types in them, so the start has
    // to take the types from detection and must do so without showing a box.
    const auto noConfig = [](TEquipConfig&, ScreenCopies&, ScreenValues&) {};
    const std::vector<ViewCase> cases = {
        {"no boards", "", noConfig, 762, 0, {}, {}, {}},
        {"four Bt878 inputs",
         "boards: {bt878: 4}\n",
         noConfig,
         762,
         4,
         {{0, "       1  Orsella"}, {3, "       4  Orsella"}},
         {0, 1, 2, 3},
         {}},
        {"28 inputs across kinds",
         "boards: {bt878: 20, saa7134: 3, tw: 2, saa7134nb: 2}\nip: true\n",
         noConfig,
         812,
         28,
         {{20, "       21 - Brisa"},
          {23, "       24 - TW"},
          {25, "       26 - Brisant"},
          {27, "       28 - IP"}},
         {0, 19, 20, 23, 26},
         {27}},
        {"DI boards and a watchdog/DI board",
         "boards: {bt878: 2}\n",
         [](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
             // The types have to match the two detected inputs. If they differed, the start would
             // clear the board part of the configuration, DI boards included, and there would be
             // no DI panels to measure.
             c.Bls[0].type = c.Bls[1].type = 4;
             v.cameras = {1, 1};
             s.ScrDIBs[0] = {1, 3, 11, 9, 8};
             s.ScrDIBs[1] = {5, 1, 11};
             s.ScrDIBWD = 2;
         },
         948,
         2,
         {},
         {0, 1},
         {}},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration files live under the root, so it is emptied before each case;
        // otherwise a case would begin with the equipment stored by the one before.
        fs::remove_all(settings.root);
        fs::create_directories(settings.root);
        scenario(c.scenario);
        storeConfig(c.config);
        reporter.clear();
        ASSERT_TRUE(start());
        // The streamed expression is evaluated only when the check fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(messages().empty()) << messages().front();
        EXPECT_EQ(form->height(), c.height);
        EXPECT_EQ(ctx->detection.BoardCount, c.inputs);
        // Runs over every possible input and not just the detected ones, so a panel left visible
        // past the last detected input fails as well.
        for (int i = 0; i < InputCountMax; ++i)
            EXPECT_EQ(form->inputPanel(i)->isVisibleTo(&*form), i < c.inputs) << i;
        for (const auto& [i, caption] : c.captions)
            EXPECT_EQ(text(form->inputPanel(i)), caption);
        for (const int i : c.testEnabled) {
            EXPECT_TRUE(form->inputTestButton(i)->isEnabled()) << i;
            EXPECT_TRUE(form->inputSyncButton(i)->isEnabled()) << i;
        }
        for (const int i : c.ipInputs) {
            EXPECT_TRUE(form->inputTestButton(i)->isVisibleTo(&*form)) << i;
            EXPECT_TRUE(form->inputTestButton(i)->isEnabled()) << i;
            EXPECT_FALSE(form->inputSyncButton(i)->isEnabled()) << i;
        }
        EXPECT_EQ(form->telemetryButton()->isVisibleTo(&*form), c.inputs > 0);
        EXPECT_EQ(form->windowTitle().toStdString(), ProgramTitle);
        // The form was built on *ctx, so it goes first. Leaving this to the next start() would
        // destroy the old context inside ctx.emplace while the old form still existed.
        form.reset();
        ctx.reset();
    }
}

// No configuration is stored beforehand, so this is also a start in an empty installation folder.
// Only index 1 is given a twModel in the scenario, and the two panels must differ in colour.
TEST_F(MainFormTest, TwInputsAllowOneCameraAndNoLink) {
    scenario("boards: {tw: 2}\ninputs: [{index: 1, twModel: 3}]\n");
    ASSERT_TRUE(start());
    EXPECT_FALSE(form->linkBox(0)->isVisibleTo(&*form));
    EXPECT_EQ(form->cameraSpin(0)->maximum(), 1);
    EXPECT_EQ(form->inputPanel(0)->palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(form->inputPanel(1)->palette().color(QPalette::Window), QColor(0, 255, 255));
}

TEST_F(MainFormTest, DIBoardsShowTheirCaptionsAndPanels) {
    scenario("boards: {bt878: 1}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = 4;
        v.cameras = {1};
        // Port 1, then three links with 11, 9 and 8 inputs. Their sum, 11 + 9 + 8 = 28, reappears
        // in the caption "(28-2)" and as DILastNum; the 2 stands for the outputs that come with
        // the nine-input link.
        s.ScrDIBs[0] = {1, 3, 11, 9, 8};
        s.ScrDIBWD = 2;
    });
    ASSERT_TRUE(start());
    // One DI board and the watchdog/DI board: 762 + 2 * 62 = 886.
    EXPECT_EQ(form->height(), 886);
    EXPECT_EQ(text(form->diBoardPanel(0)), "                 VESK-DI (28-2) COM-1");
    EXPECT_EQ(text(form->wdBoardPanel()), "                 VESK-WD/DI (8-0) COM-2");
    EXPECT_FALSE(form->diBoardPanel(1)->isVisibleTo(&*form));
    EXPECT_TRUE(form->diTestButton(0)->isEnabled());
    EXPECT_FALSE(form->diTestButton(1)->isEnabled());
    EXPECT_TRUE(form->wdTestButton()->isEnabled());
    // Eleven panels for the first link, eleven for the nine-input link (two outputs below),
    // eight for the eight-input link, none for the fourth.
    EXPECT_TRUE(form->diInputPanel(0, 0, 10)->isVisibleTo(&*form));
    EXPECT_TRUE(form->diInputPanel(0, 1, 10)->isVisibleTo(&*form));
    EXPECT_GT(form->diInputPanel(0, 1, 10)->y(), form->diInputPanel(0, 1, 8)->y());
    EXPECT_TRUE(form->diInputPanel(0, 2, 7)->isVisibleTo(&*form));
    EXPECT_FALSE(form->diInputPanel(0, 2, 8)->isVisibleTo(&*form));
    EXPECT_FALSE(form->diInputPanel(0, 3, 0)->isVisibleTo(&*form));
    EXPECT_EQ(ctx->DIFirstNum[0], 1);
    EXPECT_EQ(ctx->DILastNum[0], 28);
    // Inputs run from right to left, 7 pixels apart, a link 81 pixels further.
    EXPECT_EQ(form->diInputPanel(0, 0, 0)->x() - form->diInputPanel(0, 0, 1)->x(), 7);
    EXPECT_EQ(form->diInputPanel(0, 0, 0)->x() - form->diInputPanel(0, 1, 0)->x(), 81);
    EXPECT_EQ(form->diInputPanel(0, 0, 0)->y() + 7, form->diBoardPanel(0)->y());
}

// Six inputs are stored but four are detected. The start must then rewrite the types from
// detection and drop whatever refers to inputs, while the switcher types are kept.
TEST_F(MainFormTest, DetectedInputsDifferingFromTheStoredOnesClearTheBoardPart) {
    scenario("boards: {bt878: 4}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 6; ++i)
            c.Bls[i].type = 4;
        v.cameras = {3, 3, 3, 3, 3, 3};
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        s.ScrDIBs[0] = {1, 1, 11};
    });
    ASSERT_TRUE(start());
    // Read back from the files and not from ctx, which shows that the start itself saved the
    // cleared part without an edit or an apply.
    const TEquipConfig stored = storedConfig();
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(stored.Bls[i].type, i < 4 ? 4 : 0) << i;
    // A connection is recorded at both ends: link holds switcher * 10 + output, out1 holds input *
    // 10 + 1. Both ends have to be cleared together, or one would point at a partner that no
    // longer knows of it.
    EXPECT_EQ(stored.Bls[0].link, 0);
    EXPECT_EQ(stored.Kms[0].type, 212);  // the switchers stay
    EXPECT_EQ(stored.Kms[0].out1, 0);
    EXPECT_EQ(stored.DIBs[0][0], 0);
    // The stored three cameras go back to one, in the record as well as in the spin box.
    EXPECT_EQ(ctx->EquipConfig.Cameras[0], 1);
    EXPECT_EQ(form->cameraSpin(0)->value(), 1);
    EXPECT_FALSE(form->diBoardPanel(0)->isVisibleTo(&*form));
}

TEST_F(MainFormTest, MatchingInputsKeepTheStoredConfiguration) {
    scenario("boards: {bt878: 4}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 4; ++i)
            c.Bls[i].type = 4;
        // Input 2 has no cameras of its own because it is fed from output 2 of the switcher whose
        // output 1 feeds input 1. Its camera box is therefore hidden, and the numbering runs over
        // 6 + 0 + 2 + 1 = 9 cameras starting from 1.
        v.cameras = {6, 0, 2, 1};
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        c.Kms[0].out2 = 21;
        c.Bls[1].link = 12;
    });
    ASSERT_TRUE(start());
    // The 24 elements not listed are zero-initialised, so this also checks that the inputs past
    // the fourth have no cameras.
    EXPECT_EQ(ctx->EquipConfig.Cameras, (std::array<std::int32_t, 28>{6, 0, 2, 1}));
    EXPECT_EQ(text(form->switcherPanel(0)), "                DEV-1   12 x 2");
    EXPECT_TRUE(form->outputBox(0, 1)->isChecked());
    EXPECT_FALSE(form->cameraSpin(1)->isVisibleTo(&*form));
    EXPECT_EQ(form->lastCameraEdit()->text(), "9");
    EXPECT_EQ(form->cameraSpin(0)->pos(), QPoint(250, 36 + 26));  // beside its switcher
}

// A damaged file at one start is rebuilt and written, so the next start finds three files
// and keeps what the intact two hold; each damage keeps its own copy.
TEST_F(MainFormTest, ADamagedFileIsRebuiltAndTheNextStartKeepsTheRest) {
    scenario("boards: {bt878: 4}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 4; ++i)
            c.Bls[i].type = 4;
        v.cameras = {6, 0, 2, 1};
        // A first number other than 0 or 1 makes the loss visible: this value is held in the file
        // that gets damaged, and it must read 0 afterwards while cameras, switcher and links
        // survive.
        v.firstCamera = 5;
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        c.Kms[0].out2 = 21;
        c.Bls[1].link = 12;
    });
    const fs::path configs = settings.root / "configs";
    // Two rounds show that the second damage is kept as ".2.bak" beside ".1.bak" and does not
    // overwrite it.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Five bytes, where the rebuilt file has four. The byte value is the round number, so the
        // kept copy can be matched to its own round. The temporary stream closes at the end of the
        // statement, so the content is on disk before the start reads it.
        std::ofstream(configs / "VeskBaseCam.cfg", std::ios::binary | std::ios::trunc)
            << std::string(5, char(round));
        reporter.clear();
        ASSERT_TRUE(start());
        const fs::path kept = configs / ("VeskBaseCam.cfg." + std::to_string(round) + ".bak");
        ASSERT_EQ(reporter.shown().size(), 1u);
        EXPECT_EQ(reporter.shown()[0].text,
                  "Файл конфигурации поврежден\n все настройки будут обнулены\n Поврежденный "
                  "файл сохранен как " +
                      kept.string());
        EXPECT_EQ(test::readFile(kept), std::string(5, char(round)));
        EXPECT_EQ(test::readFile(configs / "VeskBaseCam.cfg"), std::string(4, '\0'));
        form.reset();
        ctx.reset();

        reporter.clear();
        // Second start of the round, with nothing damaged in between. An empty message list proves
        // that the first start wrote the rebuilt file and did not merely repair its copy in
        // memory.
        ASSERT_TRUE(start());
        EXPECT_TRUE(reporter.shown().empty()) << messages()[0];
        const TEquipConfig& c = ctx->EquipConfig;
        EXPECT_EQ(c.Cameras, (std::array<std::int32_t, 28>{6, 0, 2, 1}));
        EXPECT_EQ(c.Kms[0].type, 212);
        EXPECT_EQ(c.Kms[0].out2, 21);
        EXPECT_EQ(c.Bls[1].link, 12);
        EXPECT_EQ(c.ChanBNC, 0);  // the damaged file's part is zeroed
        form.reset();
        ctx.reset();
    }
    EXPECT_TRUE(fs::exists(configs / "VeskBaseCam.cfg.1.bak"));
}

// A driver that does not open is no reason to refuse the start: FormCreate still returns true,
// with one box shown, CaptureOpen false and no boards.
TEST_F(MainFormTest, AFailedDriverOpenIsReportedAndTheProgramRunsWithoutBoards) {
    settings.driverLibrary = dir.path() / "no-such-driver.so";
    ASSERT_TRUE(start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
    // rfind with position 0 can match only at the very start, so this tests the beginning of the
    // message and leaves the rest of the text open.
    EXPECT_EQ(reporter.shown()[0].text.rfind("Драйвер видеобластеров не открыт\n", 0), 0u);
    EXPECT_FALSE(ctx->CaptureOpen);
    EXPECT_EQ(ctx->detection.BoardCount, 0);
    EXPECT_TRUE(form->created());

    // A driver whose open fails (a damaged scenario) is reported the same way.
    form.reset();
    ctx.reset();
    reporter.clear();
    // The settings are copied from the fixture for each new context, so the working library has to
    // be put back here for the failure to come from the scenario and not from loading.
    settings.driverLibrary = VESK_CAPTURE_SIM;
    scenario("boards: [this is not a scenario\n");
    ASSERT_TRUE(start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_NE(reporter.shown()[0].text.find("DDLLOpen: 2"), std::string::npos);
    EXPECT_FALSE(ctx->CaptureOpen);
}

// The same version 600 is given twice. With a Bt878 board the start is refused, with a saa7134
// board it goes through silently.
TEST_F(MainFormTest, DriverVersionIsCheckedOnBt878Only) {
    scenario("driverVersion: 600\nboards: {bt878: 1}\n");
    EXPECT_FALSE(start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text,
              "Версия данной программы не соответствует версии драйверов видеобластеров\n"
              "                      Необходимо установить драйвера версии 691");
    EXPECT_FALSE(ctx->CaptureOpen);
    // The version can only be asked of an open driver, so a refusal has to close it again; the
    // call log is the evidence.
    EXPECT_NE(test::readFile(dir.path() / "calls.log").find("DDLLClose"), std::string::npos);

    form.reset();
    ctx.reset();
    reporter.clear();
    scenario("driverVersion: 600\nboards: {saa7134: 1}\n");
    EXPECT_TRUE(start());
    EXPECT_TRUE(reporter.shown().empty());
    std::int32_t version = 0;
    // Four bytes are copied out of the file image at offset 3032. What is stored there is the
    // required version 691, not the 600 that this driver reports.
    std::memcpy(&version, ctx->files.Cfg1Image().data() + 3032, 4);
    EXPECT_EQ(version, 691);
}

TEST_F(MainFormTest, AboutBoxShowsBothBuilds) {
    scenario("");
    ASSERT_TRUE(start());
    form->FormDblClick();
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].caption, "О программе");
    EXPECT_EQ(reporter.shown()[0].text,
              "Программа VESKTest Версия 7.0 \nСборка : 10/05/16 (t06d_sk_reg_e)\n\nKolvane\n"
              "Сборка : 05/11/14 (m06d         )\n\n");
}

TEST_F(MainFormTest, EditThenCancelRestoresEveryField) {
    scenario("boards: {bt878: 4}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 4; ++i)
            c.Bls[i].type = 4;
        v.cameras = {2, 2, 2, 2};
        v.firstCamera = 5;
        s.ScrSwitcherType[0] = 824;
        s.ScrSwitcherPort[0] = 1;
        s.ScrDIBs[0] = {1, 1, 11};
    });
    ASSERT_TRUE(start());
    // Copies, not references: the edit changes the context's own objects in place, and the cancel
    // is judged against these.
    const TEquipConfig before = ctx->EquipConfig;
    const ScreenCopies screenBefore = ctx->screen;

    form->ButKonClick();
    EXPECT_TRUE(form->applyButton()->isEnabled());
    EXPECT_FALSE(form->editButton()->isEnabled());
    EXPECT_FALSE(form->inputTestButton(0)->isEnabled());
    // Link output 1 of the Pirren to input 1, change cameras, numbering and a DI mode.
    form->outputBox(0, 0)->click();
    EXPECT_TRUE(form->linkBox(0)->isEnabled());
    EXPECT_FALSE(form->outputBox(0, 1)->isEnabled());
    form->linkBox(0)->click();
    EXPECT_EQ(ctx->EquipConfig.Bls[0].link, 11);
    EXPECT_EQ(ctx->EquipConfig.Kms[0].out1, 11);
    form->cameraSpin(2)->setValue(4);
    form->firstCameraSpin()->setValue(20);
    form->diInputPanel(0, 0, 3)->clicked();
    form->OnTim1();
    EXPECT_EQ(ctx->EquipConfig.ChanBNC, 20);
    // Without this the comparison after the cancel would also pass if the edit had changed
    // nothing.
    EXPECT_NE(ctx->EquipConfig, before);

    // The cancel must restore the record, the screen copies and the controls together. The last
    // number follows from the restored values: 5 + 4 * 2 - 1 = 12.
    form->DelKonfClick();
    EXPECT_EQ(ctx->EquipConfig, before);
    EXPECT_EQ(ctx->screen.ScrSwitcherType, screenBefore.ScrSwitcherType);
    EXPECT_FALSE(form->linkBox(0)->isChecked());
    EXPECT_FALSE(form->outputBox(0, 0)->isChecked());
    EXPECT_EQ(form->cameraSpin(2)->value(), 2);
    EXPECT_EQ(form->firstCameraSpin()->value(), 5);
    EXPECT_EQ(form->lastCameraEdit()->text(), "12");
    EXPECT_TRUE(form->editButton()->isEnabled());
    EXPECT_TRUE(form->inputTestButton(0)->isEnabled());
    EXPECT_FALSE(form->linkBox(0)->isEnabled());
    // The files must not have been touched by the edit or by its cancel.
    EXPECT_EQ(storedConfig().Channels, before.Channels);
}

TEST_F(MainFormTest, EditThenApplyWritesTheFilesAndRefusesWhatDoesNotFit) {
    scenario("boards: {bt878: 4}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 4; ++i)
            c.Bls[i].type = 4;
        v.cameras = {1, 1, 1, 1};
        s.ScrSwitcherType[0] = 824;
        s.ScrSwitcherPort[0] = 1;
    });
    ASSERT_TRUE(start());
    form->ButKonClick();
    // Output 1 goes to input 2 and output 2 to input 3, each as a pair of clicks in this order.
    // That makes input 2 the main input, so input 3 adds no cameras of its own.
    form->outputBox(0, 0)->click();
    form->linkBox(1)->click();
    form->outputBox(0, 1)->click();
    form->linkBox(2)->click();
    // Set only after the link is made, because QSpinBox clamps setValue to its current maximum and
    // the limit of 24 belongs to an input fed by this switcher.
    form->cameraSpin(1)->setValue(20);  // the Pirren's main input: up to 24
    form->cameraSpin(3)->setValue(3);
    form->SetKonfClick();
    EXPECT_TRUE(reporter.shown().empty());
    EXPECT_FALSE(ctx->edit.editing);

    const TEquipConfig stored = storedConfig();
    // Input * 10 + 1: 21 is input 2 and 31 is input 3. The links below read the other way, 11 and
    // 12 being outputs 1 and 2 of switcher 1.
    EXPECT_EQ(stored.Kms[0].out1, 21);
    EXPECT_EQ(stored.Kms[0].out2, 31);
    EXPECT_EQ(stored.Bls[1].link, 11);
    EXPECT_EQ(stored.Bls[2].link, 12);
    // Input 1, then 20 cameras of input 2 carrying input 3 on output 2, then input 4.
    EXPECT_EQ(stored.Channels[0][0], 1);
    EXPECT_EQ(stored.Channels[1][0], 2);
    EXPECT_EQ(stored.Channels[1][3], 3);
    EXPECT_EQ(stored.Channels[1][6], 5);
    // Entry 0 is input 1 and entries 1 to 20 are input 2, so input 4 begins at 21. Its three
    // cameras end at 23, entry 24 is empty, and the last camera is 1 + 20 + 3 = 24.
    EXPECT_EQ(stored.Channels[21][0], 4);
    EXPECT_EQ(stored.Channels[24][0], 0);
    EXPECT_EQ(form->lastCameraEdit()->text(), "24");
    // The driver was opened again.
    const std::string calls = test::readFile(dir.path() / "calls.log");
    EXPECT_NE(calls.find("DDLLClose"), std::string::npos);

    // 4 inputs of up to 24 or 4 cameras cannot exceed 128 with a Pirren; two Glimmar
    // switchers can.
    form->ButKonClick();
    // A second switcher is planted by hand in each place that describes it: the record, the screen
    // copy and the camera limit. EnablesColors then refreshes the controls, so that its output can
    // be clicked like a detected one.
    ctx->EquipConfig.Kms[1] = {313, 0, 0, 0, 0, 4};
    ctx->screen.ScrSwitcherType[1] = 313;
    ctx->EquipConfig.SwMax[1] = 128;
    form->outputBox(1, 0)->setVisible(true);
    form->EnablesColors();
    form->outputBox(1, 0)->click();
    form->linkBox(3)->click();
    ASSERT_EQ(ctx->EquipConfig.Bls[3].link, 21);
    // Within this input's own limit of 128, so the spin box takes it; it is the total that is too
    // large: 1 + 20 + 120 = 141. Input 3 again counts nothing.
    form->cameraSpin(3)->setValue(120);
    const auto before = test::readFile(settings.root / "configs" / "CfgTest.bin");
    form->SetKonfClick();
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
    EXPECT_EQ(reporter.shown()[0].text,
              "Общее количество камер (141) больше 128.\nКонфигурация не может быть применена");
    // A refused apply leaves the user in the edit with the changes intact and the file on disk
    // unchanged. The cancel at the end is what leaves the edit.
    EXPECT_TRUE(ctx->edit.editing);
    EXPECT_EQ(test::readFile(settings.root / "configs" / "CfgTest.bin"), before);
    form->DelKonfClick();
}

TEST_F(MainFormTest, RemovingEquipmentKeepsTheBoardTypesAndSavesAtOnce) {
    scenario("boards: {bt878: 2}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = c.Bls[1].type = 4;
        v.cameras = {3, 3};
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
    });
    ASSERT_TRUE(start());
    form->DelOldBtnClick();
    const TEquipConfig stored = storedConfig();
    EXPECT_EQ(stored.Kms[0].type, 0);
    EXPECT_EQ(stored.Bls[0].type, 4);
    EXPECT_EQ(stored.Bls[0].link, 0);
    // Entry 1 already belongs to input 2, so input 1 is back to a single camera. With its earlier
    // three, entries 0 to 2 would all have been input 1.
    EXPECT_EQ(stored.Channels[1][0], 2);
    EXPECT_FALSE(form->switcherPanel(0)->isVisibleTo(&*form));
}

TEST_F(MainFormTest, SearchFindsTheEquipmentSavesItAndShowsIt) {
    scenario(R"(boards: {bt878: 5}
inputs:
  - {index: 0, switcher: {code: 313}}
  - {index: 1, watchdog: true}
  - {index: 2, switcher: {code: 925}}
  - {index: 3, switcher: {code: 416}}
)");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 5; ++i)
            c.Bls[i].type = 4;
        v.cameras = {1, 1, 1, 1, 1};
        // Stored equipment that the search must replace and not add to: its console button is
        // visible before the search and gone afterwards, and the first place is taken by the 313
        // found on input 1.
        s.ScrSwitcherType[0] = 416;  // a Vantor on COM3 from before
        s.ScrSwitcherPort[0] = 3;
    });
    ASSERT_TRUE(start());
    EXPECT_TRUE(form->consoleTestButton(0)->isVisibleTo(&*form));
    form->TestBtnClick();
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Поиск оборудования закончен");
    EXPECT_EQ(form->statusText(), "");
    // No apply follows the search, so finding the results in the files shows that it saves by
    // itself.
    const TEquipConfig stored = storedConfig();
    EXPECT_EQ(stored.Kms[0].type, 313);
    EXPECT_EQ(stored.Kms[0].port, 1);
    EXPECT_EQ(stored.Kms[1].type, 925);
    // Out1 31 is input 3, and the matching link 21 is switcher 2, output 1.
    EXPECT_EQ(stored.Kms[1].out1, 31);
    EXPECT_EQ(stored.Bls[2].link, 21);
    // The input number with the top bit set: 0x80 | 2 = 0x82, for the watchdog on input 2.
    EXPECT_EQ(stored.WDINT[1], 0x82);
    EXPECT_EQ(text(form->switcherPanel(0)), "                DEV-1   Glimmar");
    EXPECT_EQ(text(form->switcherPanel(1)), "                DEV-3   Merad-25");
    EXPECT_FALSE(form->switcherPanel(2)->isVisibleTo(&*form));
    EXPECT_FALSE(form->consoleTestButton(0)->isVisibleTo(&*form));
    EXPECT_TRUE(form->konfigPanel(0)->isVisibleTo(&*form));
    EXPECT_TRUE(form->watchdogMark(1)->isVisibleTo(&*form));
    EXPECT_TRUE(form->internalWatchdogButton()->isVisibleTo(&*form));
    EXPECT_TRUE(form->setupButton()->isVisibleTo(&*form));
    EXPECT_TRUE(form->editButton()->isEnabled());
}

TEST_F(MainFormTest, SearchKeepsTheWindowAliveAndRefusesASecondRun) {
    scenario("boards: {bt878: 1}\n");
    ASSERT_TRUE(start());
    // ManualClock lets pauses pass at once, which would leave no time for events during a search.
    // This test therefore needs a context and a form of its own with a clock that really waits.
    PaintingClock painting;
    VeskTestContext live(reporter, painting, settings);
    TMainFormT liveForm(live);
    reporter.clear();
    // The fixture's form and context go before the live form is created: a running copy holds the
    // VESK_CENTER lock, and a start is refused while that lock is held.
    form.reset();
    ctx.reset();
    ASSERT_TRUE(liveForm.FormCreate());
    int ticks = 0;
    bool searchingSeen = false;
    QTimer timer;
    timer.setInterval(10);
    // Fires inside the search, from the events handled during its pauses, and presses the button
    // again each time. The locals captured by reference outlive the timer, which is declared after
    // them.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        searchingSeen = searchingSeen || liveForm.searching();
        liveForm.TestBtnClick();  // refused while one runs
    });
    timer.start();
    liveForm.TestBtnClick();
    timer.stop();
    // At a 10 ms interval, more than ten ticks are possible only if events were handled repeatedly
    // while the search was still inside TestBtnClick.
    EXPECT_GT(ticks, 10);
    EXPECT_TRUE(searchingSeen);
    EXPECT_EQ(reporter.shown().size(), 1u);
    const std::string calls = test::readFile(dir.path() / "calls.log");
    // Counts one probe call of the first input in the driver's log. A second search would have
    // repeated it, so exactly one means that every press during the run was refused.
    std::size_t probes = 0;
    for (std::size_t at = calls.find("DDLLDigInit 0 2 0 4"); at != std::string::npos;
         at = calls.find("DDLLDigInit 0 2 0 4", at + 1))
        ++probes;
    EXPECT_EQ(probes, 1u);
}

TEST_F(MainFormTest, GlimmarLinkDialogSetsItsLinksAndType) {
    scenario("boards: {bt878: 2}\ninputs: [{index: 0, switcher: {code: 313}}]\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = c.Bls[1].type = 4;
        v.cameras = {1, 1};
        s.ScrSwitcherType[0] = 313;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        c.KommTable[0] = {3, 1};
    });
    ASSERT_TRUE(start());
    // The dialog changes the working record directly. Starting an edit first gives the cancel at
    // the end a saved state to return to.
    form->ButKonClick();
    {
        TFHalvor dialog(*ctx, &*form);
        dialog.setSwitcher(0);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Конфигурация камер коммутатора 1");
        EXPECT_TRUE(dialog.choice(0)->isChecked());
        EXPECT_FALSE(dialog.relayPanel()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.linkSpin(0)->value(), 3);
        EXPECT_EQ(dialog.linkSpin(0)->maximum(), 16);
        // The second choice turns type 313 into 315 and halves the limit of each link from 16 to
        // 8, which is what clamps the 99 below.
        dialog.choice(1)->click();
        EXPECT_EQ(dialog.width(), 480);
        EXPECT_EQ(dialog.linkSpin(0)->maximum(), 8);
        dialog.linkSpin(2)->setValue(99);  // bounded: 8
        dialog.relayBox(1, 1)->click();
        dialog.accept();
        // 3 and 1 from the stored table plus the clamped 8 make 12.
        EXPECT_EQ(dialog.cameraCount(), 12);
    }
    EXPECT_EQ(ctx->EquipConfig.Kms[0].type, 315);
    EXPECT_EQ(ctx->screen.ScrSwitcherType[0], 315);
    EXPECT_EQ(ctx->EquipConfig.KommTable[0][2], 8);
    EXPECT_EQ(ctx->EquipConfig.Rele2e[0], (std::array<std::uint8_t, 4>{1, 8, 16, 0}));
    const std::string calls = test::readFile(dir.path() / "calls.log");
    EXPECT_NE(calls.find("DDLLDigInit 0 11 1 0 0 0"), std::string::npos);
    EXPECT_NE(calls.find("DDLLBtMessage 0 9 1 1"), std::string::npos) << calls;
    // Cancelling the edit takes the dialog's changes back.
    form->DelKonfClick();
    // The type is held in the record and in the screen copy; accept changed both, so the cancel
    // has to restore both.
    EXPECT_EQ(ctx->EquipConfig.Kms[0].type, 313);
    EXPECT_EQ(ctx->screen.ScrSwitcherType[0], 313);
}

TEST_F(MainFormTest, VeskCenterRunningRefusesTheStart) {
    scenario("");
    platform::InstanceLock center;
    // The lock is taken in the test's own folder, the same one the context is given, and stays
    // held until the test ends.
    ASSERT_TRUE(center.acquire("VESK_CENTER", settings.lockFolder));
    EXPECT_FALSE(start());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "VESKCenter(VESKTest) уже работает");
    EXPECT_EQ(reporter.shown()[0].caption, "Предупреждение");
}

TEST_F(MainFormTest, ASecondVeskTestIsRefused) {
    scenario("boards: {bt878: 1}\n");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VESK_LOCK_DIR", settings.lockFolder.c_str(), 1);
    ::setenv("VESK_CAPTURE_DRIVER", VESK_CAPTURE_SIM, 1);
    ::setenv("VESK_REGISTRY_DIR", settings.registryFolder.c_str(), 1);
    // A real second process, which inherits the environment set above and so uses the same
    // simulated driver, registry and lock folder. A failed launch yields 0, which the next check
    // catches.
    test::Reaper first(
        platform::startDetached(VESK_TEST_PROGRAM, {"--root", settings.root.string()}).valueOr(0));
    ASSERT_GT(first.pid, 0);
    // The running copy holds both locks once its form is made.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            platform::InstanceLock probe;
            return probe.acquire("VESK_CENTER", settings.lockFolder).kind() ==
                   platform::FailureKind::Busy;
        },
        60000));
    platform::InstanceLock second;
    // False means that the start was refused and the box has been shown; the caller must then
    // stop.
    EXPECT_FALSE(refuseSecondCopy(reporter, second, settings.lockFolder));
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Копия программы уже запущена");
    EXPECT_EQ(reporter.shown()[0].caption, "Предупреждение");
    // The refusal must leave the copy that was already running alone.
    EXPECT_TRUE(platform::isRunning(first.pid));
}

// Start-up errors come before the main form is shown: their boxes are centred on the
// screen, not over where the form will be; later boxes are centred over the form.
TEST(StartUpBoxes, ABoxBeforeTheFormIsShownIsCentredOnTheScreen) {
    QWidget form;
    // The form has a size and a position but is not shown yet, so a box centred on its parent's
    // geometry alone would land in the wrong place.
    form.setGeometry(0, 0, 990, 938);
    QtReporter reporter;
    reporter.setParent(&form);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centreOfTheBox = [&reporter] {
        QPoint centre;
        // Queued before show(), which blocks until the box is closed. The shot fires in the box's
        // own event loop, reads the position and closes the box, which lets show() return.
        // ASSERT_NE may be used here because this inner lambda returns nothing.
        QTimer::singleShot(0, [&centre] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            centre = box->frameGeometry().center();
            box->close();
        });
        reporter.show({"Ошибка", "text", MessageIcon::Critical, MessageButtons::Ok, true});
        return centre;
    };
    const QPoint before = centreOfTheBox();
    EXPECT_LE((before - screen.center()).manhattanLength(), 4) << before.x() << "," << before.y();
    form.move(screen.topLeft() + QPoint(10, 10));
    form.show();
    const QPoint over = centreOfTheBox();
    EXPECT_LE((over - form.frameGeometry().center()).manhattanLength(), 4)
        << over.x() << "," << over.y();
}

// "--root" naming a folder that is not there is refused with its path; nothing is made.
TEST(StartUpFolders, AnInstallationFolderThatCannotBeUsedIsRefusedAndNotMade) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::filesystem::path file = dir.path() / "file";
    std::ofstream(file) << "x";
    const platform::ProgramFolder program{dir.path(), {}};
    struct Case {
        std::filesystem::path root;
        std::string reason;
    };
    // Four different ways to fail, each with its own wording: a missing folder, a file in its
    // place, a file in the middle of the path, and a name of 5000 characters, beyond Linux's
    // limits of 255 bytes for a name and 4096 for a path.
    const Case cases[] = {
        {dir.path() / "no" / "such" / "folder", "такой папки нет"},
        {file, "это не папка, а файл"},
        {file / "configs", "на пути к ней вместо папки стоит файл"},
        {dir.path() / std::string(5000, 'a'), "путь длиннее, чем допускает система"},
    };
    for (const Case& c : cases) {
        ScriptedReporter reporter;
        EXPECT_FALSE(refuseUnusableFolders(reporter, program, c.root)) << c.reason;
        ASSERT_EQ(reporter.shown().size(), 1u);
        EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
        EXPECT_EQ(reporter.shown()[0].text, "Папка установки \"" + c.root.string() +
                                                "\" недоступна: " + c.reason +
                                                ".\nПрограмма завершается.");
    }
    // Even the first missing part of the path must not have been created by the check.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));

    ScriptedReporter reporter;
    EXPECT_TRUE(refuseUnusableFolders(reporter, program, dir.path()));
    EXPECT_TRUE(reporter.shown().empty());

    // Here the program's own folder is unknown and the second field carries the reason. The
    // installation folder passed along is the one just accepted, so the refusal comes from the
    // program folder alone.
    const platform::ProgramFolder lost{{}, "Не удалось определить папку программы: причина"};
    EXPECT_FALSE(refuseUnusableFolders(reporter, lost, dir.path()));
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text,
              "Не удалось определить папку программы: причина\nПрограмма завершается.");
}

}  // namespace
}  // namespace vesk::testtool

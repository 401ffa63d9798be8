// The switcher test, the extended switcher test, the camera synchronisation and the DI board
// test, opened by the main form's buttons offscreen: on the simulated capture driver they
// show the cameras switched to, follow the console's keys and measure known phases; with
// boards played by the board simulator on pseudo-terminals they show every input state the
// board sets, and report a silent or garbled board while the window goes on working.
#include "testtool/forms/tests/FormFixture.h"

// After the fixture, whose "test::" names vesk::test.
#include "testtool/core/tests/BoardSim.h"

#include "drivers/capture-sim/TestPattern.h"
#include "testtool/app/SwitchingForms.h"
#include "testtool/forms/DIBoardForm.h"
#include "testtool/forms/FrameImage.h"
#include "testtool/forms/SyncForm.h"
#include "testtool/forms/TestExtForm.h"
#include "testtool/forms/VESKForm.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <map>

namespace vesk::testtool {
namespace {

using namespace std::chrono_literals;

// Windows wider than the installation's, so that a simulator short of time on a loaded
// machine still answers in them.
ComTimings wide() {
    return {100ms, 2000ms, 600ms, 250ms, 1500ms};
}

// True when lines `from`..255 of the picture are camera `number` of the simulated driver,
// converted as the live views convert it (the caption stays above `from`).
bool showsCamera(const QImage& image, int number, int from = 64) {
    constexpr int W = 120;
    constexpr int H = 256;
    // An image of another size, such as an empty one before the first frame, is just not a match
    // yet, so callers can poll with this.
    if (image.width() != W || image.height() != H)
        return false;
    std::vector<std::uint8_t> yuyv(W * H * 2);
    capturesim::renderTestPattern(yuyv, W, H, true, {number, 1.0});
    // Built once and kept, because this function is called again and again while a test waits for
    // a picture.
    static const ColourTables tables = buildColourTables();
    std::vector<std::uint8_t> line(W * 4);
    for (int y = from; y < H; ++y) {
        convertYuyvLine(yuyv.data() + static_cast<std::size_t>(y) * W * 2, line.data(), W, tables);
        // A pixel takes two bytes in the source and four in the picture. Only the first three of
        // the four are compared; the last carries no colour.
        const std::uint8_t* got = image.constScanLine(y);
        for (int x = 0; x < W; ++x)
            for (int b = 0; b < 3; ++b)
                if (got[x * 4 + b] != line[static_cast<std::size_t>(x * 4 + b)])
                    return false;
    }
    return true;
}

// Runs `checks` once `dialog` is up and runs its own event loop (the launcher opens it
// modally); the checks close it. Pauses inside the form's show handler process events too,
// so being visible is not enough.
void whenOpen(QDialog& dialog, std::function<void()> checks) {
    // The loop depth at the time of the call is the reference. The dialog's modal loop runs one
    // level deeper, so a greater depth together with visibility means that the dialog is really
    // running.
    const int outside = QThread::currentThread()->loopLevel();
    // The timer belongs to the dialog and goes with it. If the dialog never opens, the checks
    // never run, which is why callers start their result variables at values that fail.
    auto* wait = new QTimer(&dialog);
    wait->setInterval(10);
    QObject::connect(
        wait, &QTimer::timeout, &dialog, [wait, &dialog, outside, checks = std::move(checks)] {
            if (!dialog.isVisible() || QThread::currentThread()->loopLevel() <= outside)
                return;
            // Stopped before the checks run, because they wait in event loops of their own, where
            // a live timer would start them a second time.
            wait->stop();
            // Deletion is put off until control is back in the loop that called this, so the timer
            // and the captured checks stay alive while the checks run, even through nested loops.
            wait->deleteLater();
            checks();
        });
    wait->start();
}

// Returns the lines that begin with the given text, in their original order, so back() on the
// result is the latest such call. With no match the result is empty.
std::vector<std::string> lines(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            out.push_back(line);
    return out;
}

class SwitchingForms_ : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // Set after the base SetUp and before start(), so that the context is built with these
        // windows.
        settings.comTimings = wide();
    }
    SwitchingForms& mine() { return forms->switchingForms(); }
};

// --- The switcher test, every kind ---------------------------------------------------------

struct KindCase {
    std::int32_t code;
    std::int32_t digit;  // output of the tested input
};

// Found by the test library through the parameter's namespace, so a failing case is named by its
// code and output instead of its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << "code " << c.code << " output " << c.digit;
}

class SwitcherForm : public SwitchingForms_, public ::testing::WithParamInterface<KindCase> {
protected:
    // Switcher 1 on input 1 (its first output); input 2 on the tested further output.
    void edit(TEquipConfig& c, ScreenCopies& s, ScreenValues& v) const {
        const KindCase& k = GetParam();
        const std::int32_t kind = k.code / 100;
        c.Bls[0].type = 4;
        c.Bls[1].type = 4;
        s.ScrSwitcherType[0] = k.code;
        // The hundreds of the code are the kind: 416 gives 4 and port 3, while 212 gives 2 and
        // port 1.
        s.ScrSwitcherPort[0] = kind == 1 || kind == 4 ? 3 : 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        if (k.digit > 1) {
            // Output 1 is always wired, so this list begins with output 2, and digit 2 is its
            // index 0.
            std::int32_t* words[] = {&c.Kms[0].out2, &c.Kms[0].out3, &c.Kms[0].out4};
            *words[k.digit - 2] = 21;
            // Both sides of a connection have to agree. A link is ten times the switcher number
            // plus the output, so for digit 3 input 2 gets link 13, and the switcher's out3 names
            // input 2 with 21.
            c.Bls[1].link = 10 + k.digit;
        }
        if (k.code == 313)
            c.KommTable[0] = {2, 2, 2};
        // The six cameras belong to input 1; input 2 has none of its own, even when it carries the
        // tested output.
        v.cameras = {6, 0};
    }
};

TEST_P(SwitcherForm, ShowsTheCamerasItSwitchesTo) {
    const KindCase& k = GetParam();
    // The cameras sit where the channel table says the switcher has them.
    TEquipConfig c;
    ScreenCopies s;
    ScreenValues v;
    v.firstCamera = 1;
    edit(c, s, v);
    // The same edit is derived here on a scratch configuration and later stored for the form. The
    // simulated cameras thereby sit at just the addresses the form will switch to, for each kind.
    Def1part(c, s, v);
    std::string cameras;
    std::vector<int> numbers;
    for (const ChannelEntry& e : c.Channels)
        if (e[0] == 1) {
            // Numbers 101 to 106 follow the order of the channel table, so image i of the form
            // must show camera 101 + i, whatever address it has.
            numbers.push_back(101 + static_cast<int>(numbers.size()));
            cameras += "      - {address: " + std::to_string(e[2]) +
                       ", number: " + std::to_string(numbers.back()) + "}\n";
        }
    ASSERT_EQ(numbers.size(), 6u);
    scenario(
        "frameIntervalMs: 5\nboards: {bt878: 2}\ninputs:\n  - index: 0\n    switcher: {code: " +
        std::to_string(k.code) + "}\n    cameras:\n" + cameras);
    storeConfig([this](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) { edit(c, s, v); });
    ASSERT_TRUE(start());
    TVESKForm& vesk = mine().switcherTest();
    // Its result polling waits for the form.
    EXPECT_FALSE(vesk.resultPolling());

    // Any further output is wired to input 2, so that is the input whose test button is pressed.
    const int tested = k.digit > 1 ? 2 : 1;
    // Both flags start as false and are set only inside the open form, so a form that never opens
    // fails the test.
    bool allShown = false;
    bool polling = false;
    QString title;
    whenOpen(vesk, [&] {
        title = vesk.windowTitle();
        // The result block is polled once a second while the form is shown.
        polling = vesk.resultPolling() &&
                  ::vesk::test::waitFor([&] { return !lines(calls(), "DDLLGetResult").empty(); });
        // All six images are checked in one pass, so they must hold the right cameras at the same
        // time, not one after another.
        allShown = ::vesk::test::waitFor([&] {
            for (int i = 0; i < 6; ++i)
                if (!vesk.image(i)->isVisible() || !showsCamera(vesk.image(i)->image(), numbers[i]))
                    return false;
            return true;
        });
        for (int i = 6; i < TVESKForm::ImageCount; ++i)
            EXPECT_FALSE(vesk.image(i)->isVisible()) << i;
        vesk.reject();
    });
    // Blocks until the checks reject the form; everything after this line looks at the state left
    // behind.
    form->inputTestButton(tested - 1)->click();
    EXPECT_TRUE(allShown) << k.code << " output " << k.digit;
    EXPECT_TRUE(polling);
    EXPECT_EQ(title, QStringLiteral(" Тест комутатора "));
    EXPECT_FALSE(vesk.resultPolling());
    // The last request must be one of zeros for the tested input, so the capture has been stopped
    // when the form closes.
    EXPECT_EQ(lines(calls(), "DDLLDigReq").back(),
              "DDLLDigReq " + std::to_string(tested - 1) + " 0 0 -> 0");
    EXPECT_TRUE(messages().empty()) << messages().front();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SwitcherForm,
                         ::testing::Values(KindCase{108, 1}, KindCase{212, 1}, KindCase{212, 2},
                                           KindCase{313, 1}, KindCase{416, 1}, KindCase{416, 3},
                                           KindCase{824, 1}, KindCase{925, 1}, KindCase{925, 2}),
                         [](const auto& info) {
                             // Test names may hold only letters and digits and must be unique. The
                             // code alone would repeat, since 212 appears with outputs 1 and 2.
                             return "Code" + std::to_string(info.param.code) + "Output" +
                                    std::to_string(info.param.digit);
                         });

class SwitcherFormExtra : public SwitchingForms_ {};

TEST_F(SwitcherFormExtra, ExtraMonitorOutputs) {
    scenario(R"(
frameIntervalMs: 5
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 816}}
)");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = 4;
        s.ScrSwitcherType[0] = 816;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        v.cameras = {16};
    });
    ASSERT_TRUE(start());
    TVESKForm& vesk = mine().switcherTest();
    bool group = false;
    int maximum = 0;
    whenOpen(vesk, [&] {
        group = vesk.extraOutputs()->isVisible();
        maximum = vesk.extraOutputSpin(2)->maximum();
        // 30 is above the maximum of 16, so the spin box holds it to 16.
        vesk.extraOutputSpin(2)->setValue(30);
        vesk.extraOutputSpin(4)->setValue(3);
        vesk.reject();
    });
    form->inputTestButton(0)->click();
    EXPECT_TRUE(group);
    EXPECT_EQ(maximum, 16);
    // Cameras and outputs count from 0 in the driver calls. The first four lines put camera 1 on
    // each of the four outputs at opening; then 16 on output 2 gives "15 1", and 3 on output 4
    // gives "2 3".
    EXPECT_EQ(
        lines(calls(), "DDLLBtMessage"),
        (std::vector<std::string>{"DDLLBtMessage 0 0 0 1 -> 0", "DDLLBtMessage 0 0 1 1 -> 0",
                                  "DDLLBtMessage 0 0 2 1 -> 0", "DDLLBtMessage 0 0 3 1 -> 0",
                                  "DDLLBtMessage 0 15 1 1 -> 0", "DDLLBtMessage 0 2 3 1 -> 0"}));
}

TEST_F(SwitcherFormExtra, FailedInitialisationIsReported) {
    scenario(R"(
boards: {bt878: 1}
inputs:
  - {index: 0, switcher: {code: 212}, failModes: [7]}
)");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = 4;
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        v.cameras = {4};
    });
    ASSERT_TRUE(start());
    // Anything reported during the start is dropped, so the list below holds only what the form
    // itself says.
    reporter.clear();
    // The form comes up even though the initialisation failed, so it still has to be closed from
    // here.
    whenOpen(mine().switcherTest(), [&] { mine().switcherTest().reject(); });
    form->inputTestButton(0)->click();
    EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка:  Ошибка инициализации "});
    // After a failed initialisation no frame may be requested from the input.
    EXPECT_TRUE(lines(calls(), "DDLLDigReq").empty());
}

// --- The extended switcher test with its console --------------------------------------------

TEST_F(SwitchingForms_, ConsoleKeysSwitchTheOutputs) {
    // The sixteen cameras show numbers 201 to 216, so camera n of the switcher is recognised by
    // picture 200 + n.
    std::string cameras;
    for (int i = 0; i < 16; ++i)
        cameras += "      - {number: " + std::to_string(201 + i) + "}\n";
    // 5, confirm: camera 5 on output 1; next on output 3; 2, 3, confirm on output 2 (beyond
    // 16: dropped); previous on output 2; a key of no field; 4, 7 typed for output 2.
    scenario(R"(
frameIntervalMs: 5
boards: {bt878: 3}
inputs:
  - index: 2
    switcher: {code: 416, console: [0x05, 0x0A, 0x2E, 0x12, 0x13, 0x1A, 0x1D, 0x3E, 0x14, 0x17]}
    cameras:
)" + cameras);
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 3; ++i)
            c.Bls[static_cast<std::size_t>(i)].type = 4;
        // This is switcher 2 on input 3: its first output names the input with 31, and the input's
        // link 21 names switcher 2, output 1.
        s.ScrSwitcherType[1] = 416;
        s.ScrSwitcherPort[1] = 3;
        c.Kms[1].out1 = 31;
        c.Bls[2].link = 21;
        v.cameras = {1, 1, 16};
    });
    ASSERT_TRUE(start());
    TTestExtForm& ext = mine().consoleTest();
    bool followed = false;
    bool pictures = false;
    std::array<int, 4> spins{};
    whenOpen(ext, [&] {
        // Selections count from 0: camera 5 is 4. Previous on output 2 wraps from the first camera
        // to the last, 15. The typed 47 is never confirmed, so it stays in the field and switches
        // nothing.
        followed = ::vesk::test::waitFor([&] {
            return ext.state().selected(1) == 4 && ext.state().selected(2) == 15 &&
                   ext.state().selected(3) == 1 && ext.numText(2)->text() == "47";
        });
        // The key pictures fall back to rest, and each image shows the camera chosen for it.
        pictures = ::vesk::test::waitFor([&] {
            for (int o = 1; o <= 3; ++o)
                if (ext.consolePicture(o) != ConsolePicture::Rest)
                    return false;
            // Each picture is 201 plus the selection: selections 0, 4, 15 and 1 give 201, 205, 216
            // and 202.
            const int want[] = {201, 205, 216, 202};
            for (int j = 0; j < 4; ++j)
                if (!ext.image(j)->isVisible() || !showsCamera(ext.image(j)->image(), want[j]))
                    return false;
            return true;
        });
        // Read before the form closes. The spin boxes count cameras from 1, so selection 15 is
        // shown as 16.
        for (int j = 0; j < 4; ++j)
            spins[static_cast<std::size_t>(j)] = ext.edit(j)->value();
        ext.reject();
    });
    form->consoleTestButton(1)->click();
    EXPECT_TRUE(followed);
    EXPECT_TRUE(pictures);
    EXPECT_EQ(spins, (std::array<int, 4>{1, 5, 16, 2}));
    std::vector<std::string> switches;
    // Calls that put the first camera on output 0 are left out, whatever their number or result;
    // the rest must match exactly and in order.
    for (const std::string& line : lines(calls(), "DDLLBtMessage"))
        if (line.rfind("DDLLBtMessage 2 0 0 1 -> ", 0) != 0)
            switches.push_back(line);
    // Three calls set outputs 1 to 3 to the first camera at opening. Three more follow the keys in
    // the order pressed: camera 5, next, previous. A dropped number or an unconfirmed one would
    // show up here as an extra line.
    EXPECT_EQ(switches, (std::vector<std::string>{
                            "DDLLBtMessage 2 0 1 1 -> 0", "DDLLBtMessage 2 0 2 1 -> 0",
                            "DDLLBtMessage 2 0 3 1 -> 0", "DDLLBtMessage 2 4 1 1 -> 0",
                            "DDLLBtMessage 2 1 3 1 -> 0", "DDLLBtMessage 2 15 2 1 -> 0"}));
    EXPECT_NE(calls().find("DDLLDigInit 2 5 3 0 0 0 -> 0"), std::string::npos);
    EXPECT_EQ(lines(calls(), "DDLLDigReq").back(), "DDLLDigReq 2 0 0 -> 0");
}

// --- Frames of tags that none of the form's requests carries ---------------------------------

// A driver that mixes up its requests: every frame's tag is 1000 past the one asked for. The
// switcher test, the console test and the synchronisation draw or measure none of them and
// name the tag in their status bars.
TEST_F(SwitchingForms_, FramesOfOtherTagsAreDroppedAndNamed) {
    // All three inputs shift their tags, so each of the three forms meets the fault on the input
    // it opens.
    scenario(R"(
frameIntervalMs: 5
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 212}, tagShift: 1000}
  - {index: 1, tagShift: 1000}
  - {index: 2, switcher: {code: 416, console: []}, tagShift: 1000}
)");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        for (int i = 0; i < 3; ++i)
            c.Bls[static_cast<std::size_t>(i)].type = 4;
        s.ScrSwitcherType[0] = 212;
        s.ScrSwitcherPort[0] = 1;
        c.Kms[0].out1 = 11;
        c.Bls[0].link = 11;
        s.ScrSwitcherType[1] = 416;
        s.ScrSwitcherPort[1] = 3;
        c.Kms[1].out1 = 31;
        c.Bls[2].link = 21;
        v.cameras = {12, 4, 16};
    });
    ASSERT_TRUE(start());
    const auto named = [](const QString& status) {
        // The shift of 1000 makes the small tags of the requests begin with "10", so the prefix
        // shows that the tag received is the one named, not the one asked for.
        return status.startsWith(QStringLiteral("Неверная метка кадра: 10"));
    };

    TVESKForm& vesk = mine().switcherTest();
    bool switcherNamed = false;
    // Starts as true, the failing value, so that the check is passed only by looking at the open
    // form.
    bool switcherDrew = true;
    whenOpen(vesk, [&] {
        switcherNamed = ::vesk::test::waitFor([&] { return named(vesk.statusText()); });
        switcherDrew = vesk.image(0)->isVisible();
        vesk.reject();
    });
    form->inputTestButton(0)->click();
    EXPECT_TRUE(switcherNamed);
    EXPECT_FALSE(switcherDrew);

    TTestExtForm& ext = mine().consoleTest();
    bool consoleNamed = false;
    bool consoleDrew = true;
    whenOpen(ext, [&] {
        consoleNamed = ::vesk::test::waitFor([&] { return named(ext.statusText()); });
        consoleDrew = ext.image(0)->isVisible();
        ext.reject();
    });
    form->consoleTestButton(1)->click();
    EXPECT_TRUE(consoleNamed);
    EXPECT_FALSE(consoleDrew);

    TSyncForm& sync = mine().syncForm();
    bool syncNamed = false;
    whenOpen(sync, [&] {
        syncNamed =
            ::vesk::test::waitFor([&] { return named(sync.statusBar()->currentMessage()); });
        sync.reject();
    });
    // The forms are opened one after another in the same run, so each must have released the
    // driver for the next one.
    form->inputSyncButton(1)->click();
    EXPECT_TRUE(syncNamed);
    // A wrong tag belongs in the status bar only; a message box for it would fail here.
    EXPECT_TRUE(reporter.shown().empty()) << messages().front();
}

// --- The camera synchronisation -------------------------------------------------------------

struct SyncCase {
    const char* name;
    std::int32_t code;  // 0: no switcher
    std::vector<int> phases;
    // Camera 1 is the reference and has no entry, so the value and colour of camera index i are at
    // i - 1. An empty text means in step with camera 1.
    std::vector<const char*> values;  // shown for cameras 2..
    std::vector<QColor> colours;
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncForm_ : public SwitchingForms_, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncForm_, ReportsThePhaseOfEveryCamera) {
    const SyncCase& sc = GetParam();
    std::string cameras;
    for (const int phase : sc.phases)
        cameras += "      - {phase: " + std::to_string(phase) + "}\n";
    const std::string sw =
        sc.code != 0 ? "    switcher: {code: " + std::to_string(sc.code) + "}\n" : "";
    // The input's clock runs 40 ms ahead; the phases alone count.
    scenario(
        "frameIntervalMs: 5\nboards: {bt878: 2}\ninputs:\n  - index: 1\n"
        "    clockOffsetMs: 40\n" +
        sw + "    cameras:\n" + cameras);
    const int count = static_cast<int>(sc.phases.size());
    const std::int32_t code = sc.code;
    storeConfig([count, code](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        c.Bls[0].type = 4;
        c.Bls[1].type = 4;
        if (code != 0) {
            s.ScrSwitcherType[0] = code;
            // Switcher 1 feeds input 2 through its first output, so its port is 2, out1 is 21 and
            // the input's link is 11.
            s.ScrSwitcherPort[0] = 2;
            c.Kms[0].out1 = 21;
            c.Bls[1].link = 11;
        }
        // Input 1 has three cameras so that the numbers of input 2 do not start at 1; its first
        // camera is number 4 of the installation.
        v.cameras = {3, count};
    });
    ASSERT_TRUE(start());
    TSyncForm& sync = mine().syncForm();
    bool measured = false;
    std::vector<QString> labels;
    int width = 0;
    whenOpen(sync, [&] {
        width = sync.width();
        measured = ::vesk::test::waitFor([&] {
            // Starts at 1 because the reference camera has no value to wait for. All the others
            // must be right in the same pass.
            for (int i = 1; i < count; ++i)
                if (sync.valueLabel(i)->text() != QString::fromUtf8(sc.values[i - 1]))
                    return false;
            return true;
        });
        for (int i = 0; i < count; ++i) {
            labels.push_back(sync.numberLabel(i)->text());
            const QColor want = i == 0 ? QColor(0, 255, 0) : sc.colours[i - 1];
            EXPECT_EQ(sync.square(i)->palette().color(QPalette::Window), want) << i;
        }
        EXPECT_EQ(sync.valueLabel(0)->text(), QString());
        // The first place after the last camera must be hidden.
        EXPECT_FALSE(sync.numberLabel(count)->isVisible());
        sync.reject();
    });
    form->inputSyncButton(1)->click();
    EXPECT_TRUE(measured) << sc.name;
    // The same width of 464 is expected for four and for seven cameras.
    EXPECT_EQ(width, 4 * 112 + 16);
    // Camera numbers run on after the three cameras of input 1.
    EXPECT_EQ(labels.front(), QStringLiteral("1 (4)"));
    EXPECT_EQ(labels.back(),
              QString::number(count) + QStringLiteral(" (") + QString::number(count + 3) + ")");
    // The last call must return the input to its idle state, with zeros in all places after the
    // input number.
    EXPECT_EQ(lines(calls(), "DDLLDigInit").back(), std::string("DDLLDigInit 1 0 0 0 0 0 -> 0"));
    // The second argument depends on the wiring: 7 for an input behind a switcher, 3 for cameras
    // straight on the board.
    EXPECT_NE(
        calls().find(code != 0 ? "DDLLDigInit 1 7 1 4 1 0 -> 0" : "DDLLDigInit 1 3 0 4 1 0 -> 0"),
        std::string::npos);
}

const QColor Lime(0, 255, 0);
const QColor Yellow(255, 255, 0);
const QColor Red(255, 0, 0);

// Differences from camera 1 wrap at 312 into the shorter way round: 230 - 30 = 200 is shown as
// -112, -130 - 30 = -160 as 152, and 342 - 30 = 312 as nothing. Zero is green, differences up to 6
// either way are yellow, and 7 is already red.
INSTANTIATE_TEST_SUITE_P(KnownPhases, SyncForm_,
                         ::testing::Values(SyncCase{"no switcher",
                                                    0,
                                                    {30, 30, 36, 24, 230, 342, -130},
                                                    {"", "6", "-6", "-112", "", "152"},
                                                    {Lime, Yellow, Yellow, Red, Lime, Red}},
                                           SyncCase{"Duvan first output",
                                                    212,
                                                    {100, 107, 99, 412},
                                                    {"7", "-1", ""},
                                                    {Red, Yellow, Lime}}),
                         [](const auto& info) {
                             // Made from the code because the case names contain spaces, which
                             // test names may not have.
                             return std::string(info.param.code == 0 ? "NoSwitcher" : "Duvan");
                         });

// --- The DI and watchdog board test ---------------------------------------------------------

const char* const Boards = R"(
boards:
  - name: di
    kind: di
    links:
      - {size: 11, inputs: [0x7FE, 0x7FD, 0x7FB, 0x7F7, 0x7EF, 0x7DF, 0x7BF, 0x77F, 0x6FF, 0x5FF, 0x3FF, 0x000]}
      - {size: 9, inputs: [0x1FE, 0x1FD, 0x1FB, 0x1F7, 0x1EF, 0x1DF, 0x1BF, 0x17F, 0x0FF, 0x000]}
      - {size: 8, inputs: [0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0x00]}
  - {name: silent, kind: di, links: [{size: 11, inputs: 0x123}], faults: [silence, silence, silence, silence, silence, silence, silence, silence, silence, silence]}
  - name: garbled
    kind: di
    links: [{size: 11, inputs: 0x0F0}]
    faults: [garbage, short, drop, suffix]
  - {name: wd, kind: watchdog, inputs: 0x3C}
  - {name: nores, kind: watchdog, inputs: 0x0F, resetTest: false}
  - {name: chatty, kind: watchdog, inputs: 0x3C, faults: [suffix, suffix]}
)";

class DIBoardForm_ : public SwitchingForms_ {
protected:
    void SetUp() override {
        SwitchingForms_::SetUp();
        ASSERT_TRUE(sim.ok());
        // Each COM number is tied to the pseudo-terminal of one simulated board. The numbers must
        // agree with those that install() writes into the configuration.
        settings.ports.setDevice(7, sim.path("di"));
        settings.ports.setDevice(9, sim.path("silent"));
        settings.ports.setDevice(10, sim.path("garbled"));
        // The watchdog's name is read here, so a derived fixture has to change it before calling
        // this SetUp.
        settings.ports.setDevice(8, sim.path(watchdog));
        scenario("boards: {bt878: 1}\n");
    }
    // Kept apart from SetUp so that a test can still change the settings, such as the answer
    // windows, before the context is built.
    void install() {
        storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
            c.Bls[0].type = 4;
            v.cameras = {1};
            // The entries are the port, the number of links and then the inputs of each link: port
            // 7 with three links of 11, 9 and 8 inputs. They must match the sizes given to the
            // simulated boards.
            s.ScrDIBs[0] = {7, 3, 11, 9, 8};
            s.ScrDIBs[1] = {9, 1, 11};
            s.ScrDIBs[2] = {10, 1, 11};
            s.ScrDIBWD = 8;
        });
        ASSERT_TRUE(start());
        reporter.clear();
    }
    TFTestDIB& dib() { return mine().diBoardTest(); }

    std::string watchdog = "wd";
    // Built with the fixture, so the boards already run when SetUp asks for their device paths.
    // All of them are there in each test, whichever ones are used.
    test::BoardSim sim{Boards};
};

struct Poll {
    int link;
    bool answered;
    // A copy of the squares taken at the moment of the answer, since the next poll may repaint
    // them.
    std::vector<ShapeColour> colours;
};

// Every input state the board sets, link by link, one input closed at a time: the squares
// after each answer.
TEST_F(DIBoardForm_, ShowsEveryInputStateTheBoardSets) {
    install();
    std::vector<Poll> polls;
    QString caption;
    QString panel;
    bool relayShown = false;
    QObject::connect(&dib(), &TFTestDIB::polled, [&](int link, bool answered) {
        Poll p{link, answered, {}};
        // The colours are taken inside the signal, before another answer can change them, and
        // judged only after the form has closed.
        for (int j = 0; j < DiShapesPerLink; ++j)
            p.colours.push_back(dib().squareColour(link, j));
        polls.push_back(p);
    });
    whenOpen(dib(), [&] {
        caption = dib().windowTitle();
        panel = dib().panelText();
        relayShown = dib().relayPanel()->isVisible();
        ::vesk::test::waitFor([&] { return polls.size() >= 30; }, 30000);
        dib().reject();
    });
    form->diTestButton(0)->click();
    EXPECT_EQ(caption, QStringLiteral("Проверка платы цифровых входов. Плата 1"));
    // The 28 is the sum of the three links, 11 + 9 + 8.
    EXPECT_EQ(panel, QStringLiteral(" COM - 7 (28-2 )"));
    EXPECT_TRUE(relayShown);
    EXPECT_FALSE(ctx->comPort.isOpen());
    ASSERT_GE(polls.size(), 30u);

    // Answer n of each link closes input n + 1 of it, the answers after those close them all.
    std::map<int, int> answers;
    const int sizes[] = {11, 9, 8};
    for (const Poll& p : polls) {
        ASSERT_TRUE(p.answered) << p.link;
        // Answers are counted for each link on its own, because the links are polled independently
        // of each other's sequence.
        const int n = answers[p.link]++;
        const int size = sizes[p.link];
        for (int j = 0; j < size; ++j) {
            // On the nine-input link, answer 3 closes only input 4 (j = 3), while answer 9 and
            // later ones close all nine.
            const bool closed = n < size ? j == n : true;
            EXPECT_EQ(p.colours[static_cast<std::size_t>(j)],
                      closed ? ShapeColour::Lime : ShapeColour::Silver)
                << "link " << p.link << " answer " << n << " input " << j + 1;
        }
    }
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_TRUE(reporter.shown().empty());
}

// A board that does not answer, or answers garbage, is reported; the window keeps working
// and closes at once.
TEST_F(DIBoardForm_, SilentOrGarbledBoardIsReportedWithoutFreezing) {
    // The installation's answer window: the longest the window waits for one answer.
    settings.comTimings = ComTimings{};
    const auto window = settings.comTimings.diAnswer.count();
    install();
    for (const int board : {1, 2}) {
        QString status;
        qint64 longestGap = 0;
        int ticks = 0;
        // Stays at -1 if the exit button was never clicked, which the check for at least 0
        // reports.
        qint64 closing = -1;
        whenOpen(dib(), [&] {
            QElapsedTimer since;
            since.start();
            QTimer heartbeat;
            heartbeat.setInterval(20);
            QObject::connect(&heartbeat, &QTimer::timeout, [&] {
                // restart() returns the time since the last tick and begins a new count, so the
                // largest value is the longest time the window went without handling events.
                longestGap = std::max(longestGap, since.restart());
                ++ticks;
            });
            heartbeat.start();
            ::vesk::test::waitFor(
                [&] { return dib().statusText() == QString::fromStdString(NoComData); });
            status = dib().statusText();
            // Two seconds of a board that says nothing usable.
            QElapsedTimer run;
            run.start();
            // Events are processed in short slices so that the heartbeat can fire between polls; a
            // plain sleep would itself freeze the window being measured.
            while (run.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            heartbeat.stop();
            QElapsedTimer close;
            close.start();
            QTest::mouseClick(dib().findChild<QPushButton*>(QStringLiteral("ButExitDIB")),
                              Qt::LeftButton);
            closing = close.elapsed();
        });
        form->diTestButton(board)->click();
        EXPECT_EQ(status, QString::fromStdString(NoComData)) << board;
        // Events are handled between answers all along, and "Выход" works at once.
        EXPECT_GT(ticks, 5) << board;
        // One wait for an answer may block events for its whole window; the 1500 ms on top allow
        // for a loaded machine.
        EXPECT_LT(longestGap, window + 1500) << board;
        EXPECT_GE(closing, 0) << board;
        EXPECT_LT(closing, window + 1500) << board;
        EXPECT_FALSE(dib().isVisible());
    }
}

// The garbled board's answers are refused one by one; a whole one, though bytes follow it,
// is shown.
TEST_F(DIBoardForm_, GarbledAnswersThenAWholeOne) {
    install();
    std::vector<bool> answered;
    QObject::connect(&dib(), &TFTestDIB::polled, [&](int, bool ok) { answered.push_back(ok); });
    QString status;
    std::vector<ShapeColour> colours;
    whenOpen(dib(), [&] {
        ::vesk::test::waitFor([&] { return answered.size() >= 4; }, 20000);
        status = dib().statusText();
        for (int j = 0; j < 11; ++j)
            colours.push_back(dib().squareColour(0, j));
        dib().reject();
    });
    form->diTestButton(2)->click();
    ASSERT_GE(answered.size(), 4u);
    EXPECT_EQ(answered[0], false);
    EXPECT_EQ(answered[2], false);
    EXPECT_EQ(answered[3], true);
    // The good answer clears the error text left by the refused ones.
    EXPECT_EQ(status, QString());
    // 0x0F0: inputs 1-4 and 9-11 closed.
    const auto L = ShapeColour::Lime;
    const auto S = ShapeColour::Silver;
    // A clear bit means closed, and bit 0 is input 1. 0x0F0 sets bits 4 to 7, so inputs 5 to 8 are
    // open and the other seven are closed.
    EXPECT_EQ(colours, (std::vector<ShapeColour>{L, L, L, L, S, S, S, S, L, L, L}));
}

TEST_F(DIBoardForm_, RelayCheckAndHeldOutput) {
    install();
    bool lit = false;
    bool back = false;
    whenOpen(dib(), [&] {
        EXPECT_TRUE(dib().relayTimerRunning());
        // Holding output 2 of the nine-input link down closes it on the next poll.
        QTest::mousePress(dib().square(1, 10), Qt::LeftButton);
        ::vesk::test::waitFor([&] { return sim.log().find("di rx 45") != std::string::npos; });
        // Released only after the board has received the command, because the output is sent by a
        // poll while the button is held and a short click could fall between two polls.
        QTest::mouseRelease(dib().square(1, 10), Qt::LeftButton);
        QTest::mouseClick(dib().relaySwitch(), Qt::LeftButton);
        EXPECT_TRUE(dib().relayLinks()->isEnabled());
        // The first step after 3 s lights output 1 and sends its command.
        lit = ::vesk::test::waitFor([&] { return dib().squareColour(1, 9) == ShapeColour::Yellow; },
                                    8000);
        // The link's nine inputs take squares 0 to 8, so 9 is output 1 and 10 is output 2. The
        // check runs one output at a time, so output 2 must still be dark.
        EXPECT_EQ(dib().squareColour(1, 10), ShapeColour::Silver);
        QTest::mouseClick(dib().relaySwitch(), Qt::LeftButton);
        // Switching the check off must clear the lit square at once, without waiting for another
        // step.
        back = dib().squareColour(1, 9) == ShapeColour::Silver;
        dib().reject();
    });
    form->diTestButton(0)->click();
    EXPECT_TRUE(lit);
    EXPECT_TRUE(back);
    // The simulator notes the command in its own time.
    EXPECT_TRUE(::vesk::test::waitFor([&] {
        return sim.log().find("di rx 46") != std::string::npos;
    })) << sim.log();
    // The relay timer must not outlive the form, or it would go on stepping outputs while the form
    // is closed.
    EXPECT_FALSE(dib().relayTimerRunning());
}

TEST_F(DIBoardForm_, WatchdogBoardAndItsResetTest) {
    install();
    QString result;
    QColor resultColour;
    bool resetEnabled = false;
    bool inputs = false;
    bool blinked = false;
    QString caption;
    whenOpen(dib(), [&] {
        caption = dib().windowTitle();
        // Read without waiting: the board has been tested by the time the form runs its event
        // loop, which is when these checks begin.
        result = dib().watchdogResult()->text();
        resultColour = dib().watchdogResult()->palette().color(QPalette::WindowText);
        resetEnabled = dib().resetButton()->isEnabled();
        // 0x3C: inputs 1, 2, 7, 8 closed.
        inputs = ::vesk::test::waitFor([&] {
            // 0x3C sets bits 2 to 5, so inputs 3 to 6 are open and 1, 2, 7 and 8 are closed.
            const bool closed[] = {true, true, false, false, false, false, true, true};
            for (int j = 0; j < 8; ++j)
                if ((dib().squareColour(0, j) == ShapeColour::Lime) != closed[j])
                    return false;
            return true;
        });
        dib().resetButton()->click();
        EXPECT_TRUE(dib().blinking());
        EXPECT_EQ(dib().resetButton()->text(), QStringLiteral("Тест WD"));
        // The busy mark stays set while the reset test runs and is cleared at its end, so its fall
        // marks the completed test.
        blinked = ::vesk::test::waitFor([&] { return !dib().marks().watchdogBusy; }, 10000);
        dib().reject();
    });
    form->wdTestButton()->click();
    EXPECT_EQ(caption, QStringLiteral("Проверка VESK-WD/DI "));
    EXPECT_EQ(result, QStringLiteral("Тест  VESK-WD   -   OK !!! "));
    EXPECT_EQ(resultColour, QColor(0, 128, 0));
    EXPECT_TRUE(resetEnabled);
    EXPECT_TRUE(inputs);
    EXPECT_TRUE(blinked);
    EXPECT_FALSE(dib().blinking());
    ASSERT_EQ(reporter.shown().size(), 1u);
    // The only message is the yes/no question asked before the reset; a failure would have added
    // another.
    EXPECT_EQ(reporter.shown()[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(::vesk::test::waitFor([&] {
        return sim.log().find("wd rx 73") != std::string::npos;
    })) << sim.log();
}

class DIBoardFormNoReset : public DIBoardForm_ {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which ties port 8 to the board of this name.
        watchdog = "nores";
        DIBoardForm_::SetUp();
    }
};

class DIBoardFormChatty : public DIBoardForm_ {
protected:
    void SetUp() override {
        // Set first for the same reason: the base SetUp reads the name when it sets the device of
        // port 8.
        watchdog = "chatty";
        DIBoardForm_::SetUp();
    }
};

// A watchdog that echoes 'q' and 'r' with bytes behind the echo works.
TEST_F(DIBoardFormChatty, EchoWithBytesBehindItIsOk) {
    install();
    QString result;
    bool resetEnabled = false;
    whenOpen(dib(), [&] {
        result = dib().watchdogResult()->text();
        resetEnabled = dib().resetButton()->isEnabled();
        dib().reject();
    });
    form->wdTestButton()->click();
    EXPECT_EQ(result, QStringLiteral("Тест  VESK-WD   -   OK !!! "));
    EXPECT_TRUE(resetEnabled);
}

// A reset test the board does not acknowledge leaves polling stopped; shown again, the test
// polls again.
TEST_F(DIBoardFormNoReset, FailedResetTestIsClearedWhenShownAgain) {
    install();
    int polls = 0;
    QObject::connect(&dib(), &TFTestDIB::polled, [&](int, bool) { ++polls; });
    int afterReset = -1;
    whenOpen(dib(), [&] {
        ::vesk::test::waitFor([&] { return polls > 0; });
        dib().resetButton()->click();
        // Without an acknowledgement the busy mark stays set and the blinking does not begin. This
        // is the state that the second showing has to clear.
        EXPECT_TRUE(dib().marks().watchdogBusy);
        EXPECT_FALSE(dib().blinking());
        // Only polls after the failed reset count, so the difference over one second of handled
        // events shows whether polling has really stopped.
        const int before = polls;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        afterReset = polls - before;
        dib().reject();
    });
    form->wdTestButton()->click();
    EXPECT_EQ(afterReset, 0);
    // The counter starts again so that only the polls of the second showing can satisfy the wait.
    polls = 0;
    whenOpen(dib(), [&] {
        ::vesk::test::waitFor([&] { return polls > 2; });
        dib().reject();
    });
    form->wdTestButton()->click();
    // More than two polls show that polling goes on, not just that one was sent when the form
    // opened.
    EXPECT_GT(polls, 2);
    EXPECT_FALSE(dib().marks().watchdogBusy);
}

}  // namespace
}  // namespace vesk::testtool

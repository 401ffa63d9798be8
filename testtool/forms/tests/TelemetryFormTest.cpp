// The telemetry form offscreen on the main form's context, with the simulated capture driver
// and the simulated telemetry library: control actions and the commands in the library's
// call log, the address check, settings saved and read back, failures reported, the live
// picture of the selected camera and the lens calibration.
#include "drivers/capture-sim/TestPattern.h"
#include "drivers/tele-sim/TeleWire.h"
#include "platform/PseudoTerminal.h"
#include "testing/ReadFile.h"
#include "testtool/app/LiveForms.h"
#include "testtool/forms/FrameImage.h"
#include "testtool/forms/TelemetryForm.h"
#include "testtool/forms/tests/FormFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace vesk::testtool {
namespace {

// Two Bt878 inputs of four cameras each; camera n shows picture n.
constexpr const char* Scenario = "frameIntervalMs: 5\nboards: {bt878: 2}\n";

void installation(TEquipConfig& c, ScreenCopies&, ScreenValues& v) {
    c.Bls[0].type = 1;
    c.Bls[1].type = 1;
    v.cameras = {4, 4};
}

// The camera number in the code strip of a test picture drawn into a bitmap: cells of
// width / 36 pixels on the first lines, cell 0 white, cell 1 black, then bits 0..15.
int pictureNumber(const QImage& image) {
    if (image.isNull() || image.width() < 36)
        return -1;
    const int cell = image.width() / 36;
    auto bright = [&](int c) { return qGray(image.pixel(c * cell + cell / 2, 1)) > 110; };
    if (!bright(0) || bright(1))
        return -1;
    int number = 0;
    for (int k = 0; k < 16; ++k)
        number |= bright(2 + k) ? 1 << k : 0;
    return number;
}

class TelemetryFormTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(pty.open());
        ::setenv("VESK_TELE_SCENARIO", (dir.path() / "tele.yaml").c_str(), 1);
        ::setenv("VESK_TELE_LOG", teleLog().c_str(), 1);
        std::ofstream(dir.path() / "tele.yaml") << "ports: {2: " << pty.slavePath() << "}\n";
        scenario(Scenario);
        storeConfig(installation);
        ASSERT_TRUE(start());
        ASSERT_TRUE(library.load(VESK_TELE_SIM)) << library.error();
    }
    void TearDown() override {
        tm.reset();
        library.unload();
        ::unsetenv("VESK_TELE_SCENARIO");
        ::unsetenv("VESK_TELE_LOG");
        FormFixture::TearDown();
    }
    std::filesystem::path teleLog() const { return dir.path() / "tele.log"; }

    void open() {
        tm.emplace(LiveFormServices{ctx->driver, ctx->shared, ctx->EquipConfig, ctx->detection,
                                    ctx->files, reporter, clock},
                   library);
        tm->show();
        step();
    }
    // Lets the selection timer (100 ms) run at least once: events are served for 250 ms and
    // once more after that, so that a timeout that fell due while a loaded machine did not
    // let the test run is still served.
    void step() {
        QElapsedTimer t;
        t.start();
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        while (t.elapsed() < 250);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Camera `index` with telemetry on COM `com`, protocol `protocol`, address, speed item.
    void setCamera(int index, int com, int protocol, int address, int speedItem) {
        tm->clbCams()->setCurrentRow(index);
        step();
        tm->clbCams()->item(index)->setCheckState(Qt::Checked);
        step();
        tm->cmbCOM()->setCurrentIndex(com - 1);
        tm->cmbPRO()->setCurrentIndex(protocol - 1);
        tm->speADD()->setAddress(address);
        tm->cmbSPD()->setCurrentIndex(speedItem);
        step();
    }
    // The installation started again on another scenario of the simulated driver.
    void restart(const std::string& yaml) {
        forms.reset();
        form.reset();
        ctx.reset();
        scenario(yaml);
        storeConfig(installation);
        ASSERT_TRUE(start());
        reporter.clear();
    }
    std::vector<std::string> teleLines(const std::string& what) const {
        std::vector<std::string> lines;
        std::istringstream in(test::readFile(teleLog()));
        for (std::string line; std::getline(in, line);)
            if (line.find(what) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    platform::PseudoTerminal pty;
    TelemetryLibrary library;
    std::optional<TVeskTM> tm;
};

TEST_F(TelemetryFormTest, EachControlActionSendsItsCommandsToTheCamera) {
    open();
    EXPECT_EQ(tm->clbCams()->count(), 8);
    EXPECT_EQ(tm->clbCams()->item(0)->text().toStdString(), "          1  ( 1 )   ");
    EXPECT_EQ(tm->cmbPRO()->count(), 12);
    EXPECT_EQ(tm->lTelem()->text().toStdString(), "Телеметрия  :   нет");
    setCamera(2, 2, 1, 5, 3);  // COM 2, protocol 1, address 5, 9600
    EXPECT_EQ(tm->workingTable()[2], (TeleEntry{1, 5, 2, 9, 0, 0, 0, 0}));
    EXPECT_EQ(tm->lTelem()->text().toStdString(), "Телеметрия  :   есть");

    tm->bbONOFFClick();
    ASSERT_TRUE(tm->controlOn()) << testing::PrintToString(messages());
    EXPECT_EQ(tm->bbONOFF()->text().toStdString(), "Выключить");
    EXPECT_EQ(tm->stCHeader()->text().toStdString(), " Управление камерой     ВКЛЮЧЕНО ");
    EXPECT_FALSE(tm->clbCams()->isEnabled());
    EXPECT_TRUE(tm->panKOOR()->isVisibleTo(&*tm));  // protocol 1 takes test coordinates

    struct Action {
        TVeskTeleFunction pressed;
        int released;
    };
    const Action actions[] = {{TeleZoomIn, 2},    {TeleZoomOut, 2},  {TeleFocusFar, 2},
                              {TeleFocusNear, 2}, {TeleIrisOpen, 2}, {TeleIrisClose, 2},
                              {TeleUp, 1},        {TeleDown, 1},     {TeleLeft, 1},
                              {TeleRight, 1},     {TeleUpLeft, 1},   {TeleDownLeft, 1},
                              {TeleUpRight, 1},   {TeleDownRight, 1}};
    std::vector<std::string> expected;
    for (const Action& a : actions) {
        QAbstractButton* b = tm->commandButton(a.pressed);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled());
        emit b->pressed();
        emit b->released();
        expected.push_back("command=" + std::to_string(a.pressed));
        expected.push_back("command=" + std::to_string(a.released));
    }
    tm->bu002()->click();
    expected.push_back("command=113");
    std::vector<std::string> sent;
    for (const std::string& line : teleLines("VeskCamTele_WriteTele com=2 ")) {
        const auto at = line.find("command=");
        sent.push_back(line.substr(at, line.find(' ', at) - at));
        EXPECT_NE(line.find("pan=50 tilt=50"), std::string::npos) << line;
        EXPECT_NE(line.find("-> 0"), std::string::npos) << line;
    }
    EXPECT_EQ(sent, expected);
    EXPECT_NE(teleLines("command=113").at(0).find("target=18000/4500/200"), std::string::npos);
    EXPECT_EQ(teleLines("VeskCamTele_Open").back().find("protocol=1 address=4 com=2 speed=9") !=
                  std::string::npos,
              true);

    // The bytes reached the camera's port.
    std::vector<std::uint8_t> received;
    std::uint8_t chunk[512];
    while (auto n = pty.read(chunk)) {
        if (*n == 0)
            break;
        received.insert(received.end(), chunk, chunk + *n);
    }
    const auto first = telesim::decodeCommand(received);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first.command, TeleZoomIn);
    EXPECT_EQ(first->first.address, 5);

    tm->bbONOFFClick();
    EXPECT_FALSE(tm->controlOn());
    EXPECT_EQ(tm->bbONOFF()->text().toStdString(), "Включить");
    EXPECT_FALSE(tm->commandButton(TeleUp)->isEnabled());
    tm->ButExitTM()->click();
    EXPECT_EQ(teleLines("VeskCamTele_Close com=2 -> 0").size(), 1u);
}

TEST_F(TelemetryFormTest, AnAddressThatCannotBeKeptIsRefusedWithAMessage) {
    open();
    setCamera(0, 1, 3, 200, 4);
    EXPECT_EQ(tm->workingTable()[0][1], 200);
    tm->speADD()->setValue(300);  // typed in: 300 would be kept as 44
    emit tm->speADD()->editingFinished();
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0], addressRefusal(300));
    EXPECT_EQ(tm->speADD()->value(), 200);
    step();
    EXPECT_EQ(tm->workingTable()[0][1], 200);
    // The arrows step over the gap.
    tm->speADD()->setAddress(255);
    tm->speADD()->stepBy(1);
    EXPECT_EQ(tm->speADD()->value(), 1001);
    step();
    EXPECT_EQ(tm->workingTable()[0][1], 1);
    EXPECT_EQ(tm->workingTable()[0][4], 1);
}

TEST_F(TelemetryFormTest, SettingsAreSavedAndReadBack) {
    open();
    setCamera(1, 5, 3, 1250, 3);
    setCamera(4, 7, 12, 1, 4);  // the IP protocol: input and place, no port
    EXPECT_FALSE(tm->cmbCOM()->isEnabled());
    tm->bbSaveClick();
    EXPECT_EQ(ctx->EquipConfig.TeleData[1], (TeleEntry{3, 250, 5, 9, 1, 0, 0, 0}));

    std::ifstream file(ctx->files.path(1), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(bytes.size(), 3072u);
    const auto entry = [&](int n) {
        return std::vector<std::uint8_t>(bytes.begin() + 1024 + n * 8,
                                         bytes.begin() + 1024 + n * 8 + 8);
    };
    EXPECT_EQ(entry(1), (std::vector<std::uint8_t>{3, 249, 5, 9, 1, 0, 0, 0}));  // one lower
    EXPECT_EQ(entry(4), (std::vector<std::uint8_t>{12, 0, 0, 0, 0, 0, 0, 0}))
        << "cameras of board inputs are on no IP input";
    EXPECT_EQ(entry(0), std::vector<std::uint8_t>(8, 0));
    tm->ButExitTM()->click();

    // A later start reads the same settings back into the controls.
    ScriptedReporter quiet;
    platform::RegistryStore registry(settings.registryFolder);
    ConfigFiles files(quiet, registry);
    ASSERT_EQ(files.DoTestConfig(settings.root), ConfigFiles::Outcome::Ok);
    TEquipConfig reread;
    files.ReadRegistry(reread);
    EXPECT_EQ(reread.TeleData[1], (TeleEntry{3, 250, 5, 9, 1, 0, 0, 0}));
    tm.reset();
    open();
    EXPECT_EQ(tm->selectedIndex(), 1);
    EXPECT_EQ(tm->clbCams()->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(tm->speADD()->value(), 1250);
    EXPECT_EQ(tm->cmbCOM()->currentText().toStdString(), "5");
    EXPECT_EQ(tm->cmbSPD()->currentText().toStdString(), "9600");
    EXPECT_EQ(tm->cmbPRO()->currentIndex(), 2);

    // Cancel after unchecking: the table comes back, the check mark stays off.
    tm->clbCams()->item(1)->setCheckState(Qt::Unchecked);
    step();
    EXPECT_EQ(tm->workingTable()[1][0], 0);
    tm->bbCancelClick();
    EXPECT_EQ(tm->workingTable()[1][0], 3);
    step();
    EXPECT_EQ(tm->workingTable()[1][0], 0);
}

TEST_F(TelemetryFormTest, FailuresToSwitchCameraControlOnAreReported) {
    open();
    tm->bbONOFFClick();  // camera 1 has no telemetry
    EXPECT_FALSE(tm->controlOn());
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text, "Выбранная камера не имеет телеметрии");
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");

    std::ofstream(dir.path() / "tele.yaml") << "ports: {9: /nonexistent/tty}\n";
    library.unload();
    ASSERT_TRUE(library.load(VESK_TELE_SIM));
    setCamera(0, 9, 2, 7, 4);
    tm->bbONOFFClick();
    EXPECT_FALSE(tm->controlOn());
    EXPECT_EQ(reporter.shown().back().text, "Ошибка инициализации ");
    EXPECT_EQ(tm->openConnectionCom(), 0);
    EXPECT_TRUE(tm->clbCams()->isEnabled());
}

TEST_F(TelemetryFormTest, ThePictureFollowsTheSelectedCamera) {
    open();
    ASSERT_TRUE(test::waitFor([&] { return pictureNumber(tm->Image1()->image()) == 1; }));
    tm->clbCams()->setCurrentRow(5);  // camera 6: input 2, place 1
    ASSERT_TRUE(test::waitFor([&] { return pictureNumber(tm->Image1()->image()) == 6; }));
    EXPECT_EQ(tm->Image1()->image().size(), QSize(384, 256));
    EXPECT_TRUE(tm->Image1()->isVisible());
    const std::string log = calls();
    EXPECT_NE(log.find("DDLLDigInit 0 3 0 8 0 0 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("DDLLDigReq 0 0 0 -> 0"), std::string::npos) << log;  // input 1 stopped
    EXPECT_NE(log.find("DDLLDigReq 1 1 0 {tag=6 chip=1 384x256 colour=1"), std::string::npos)
        << log;
    tm->ButExitTM()->click();
    EXPECT_NE(calls().find("DDLLDigInit 1 0 0 8 0 0 -> 0"), std::string::npos);
}

TEST_F(TelemetryFormTest, AnIpCameraShowsItsPicture) {
    // The installation again, now with an IP input of two cameras after the two boards.
    forms.reset();
    form.reset();
    ctx.reset();
    scenario("frameIntervalMs: 5\nboards: {bt878: 2}\nip: {cameras: 2}\n");
    storeConfig([](TEquipConfig& c, ScreenCopies& s, ScreenValues& v) {
        installation(c, s, v);
        c.Bls[2].type = TypeIpInput;
    });
    {
        platform::RegistryStore registry(settings.registryFolder);
        ASSERT_TRUE(registry.setValue(platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                                      platform::RegistryValue::dword(2)));
    }
    ASSERT_TRUE(start());
    open();
    ASSERT_EQ(tm->clbCams()->count(), 10);
    tm->clbCams()->setCurrentRow(9);  // camera 10: the IP input's second
    ASSERT_TRUE(test::waitFor([&] { return pictureNumber(tm->Image1()->image()) == 10; }))
        << calls();
    EXPECT_EQ(tm->Image1()->image().size(), QSize(640, 480));
    const std::string log = calls();
    EXPECT_NE(log.find("DDLLDigInit 2 100 0 8 0 0 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("DDLLDigReq 2 1 0 {tag=10 chip=1 640x480 colour=1"), std::string::npos)
        << log;
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
}

// The camera commands the library received, in order: "command=N" and "close".
std::vector<std::string> commandsAndClose(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind("VeskCamTele_Close com=2", 0) == 0) {
            out.push_back("close");
        } else if (const auto at = line.find("command="); at != std::string::npos) {
            out.push_back(line.substr(at, line.find(' ', at) - at));
        }
    }
    return out;
}

// A move or lens button still held down when the form closes: the camera is told to stop
// before the connection closes, on Escape and when the main form closes.
TEST_F(TelemetryFormTest, AHeldCommandIsStoppedBeforeTheLibraryCloses) {
    open();
    setCamera(2, 2, 1, 5, 3);
    tm->bbONOFFClick();
    ASSERT_TRUE(tm->controlOn());
    tm->bbSaveClick();  // for the program's own form below
    emit tm->commandButton(TeleUp)->pressed();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&*tm, &escape);
    EXPECT_FALSE(tm->isVisible());
    EXPECT_EQ(commandsAndClose(teleLines("VeskCamTele_")),
              (std::vector<std::string>{"close", "command=17", "command=1", "close"}));
    tm.reset();

    // The program's own telemetry form, open from the main form when the main form closes.
    TVeskTM& own = forms->liveForms().telemetryForm();
    ASSERT_TRUE(forms->liveForms().telemetryLibrary().load(VESK_TELE_SIM));
    const std::size_t before = commandsAndClose(teleLines("VeskCamTele_")).size();
    bool held = false;
    QTimer::singleShot(300, &own, [&] {
        own.clbCams()->setCurrentRow(2);
        QTimer::singleShot(300, &own, [&] {
            own.bbONOFFClick();
            held = own.controlOn();
            emit own.commandButton(TeleZoomIn)->pressed();
            form->close();
            // Left open by the main form's closing, the form would never return.
            QTimer::singleShot(3000, &own, [&] {
                if (own.isVisible()) {
                    ADD_FAILURE() << "the telemetry form stayed open";
                    own.reject();
                }
            });
        });
    });
    form->telemetryButton()->click();
    EXPECT_TRUE(held) << testing::PrintToString(messages());
    EXPECT_FALSE(own.isVisible());
    const std::vector<std::string> all = commandsAndClose(teleLines("VeskCamTele_"));
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        (std::vector<std::string>{"close", "command=66", "command=2", "close"}));
}

// One input that cannot be started: it is named, the cameras of the other input show their
// pictures and take their settings, and what was not edited is not written.
TEST_F(TelemetryFormTest, AnInputThatFailsToStartLeavesTheOthersUsable) {
    restart("frameIntervalMs: 5\nboards: {bt878: 2}\ninputs: [{index: 0, failModes: [3]}]\n");
    open();
    EXPECT_EQ(messages(), std::vector<std::string>{"Ошибка:  Ошибка инициализации - 0"});
    EXPECT_EQ(tm->statusText().toStdString(), " Ошибка инициализации - 0");
    const auto written = std::filesystem::last_write_time(ctx->files.path(1));
    tm->bbSaveClick();
    EXPECT_EQ(std::filesystem::last_write_time(ctx->files.path(1)), written);

    tm->clbCams()->setCurrentRow(5);  // camera 6: input 2, place 1
    ASSERT_TRUE(test::waitFor([&] { return pictureNumber(tm->Image1()->image()) == 6; }));
    setCamera(5, 3, 2, 7, 3);
    EXPECT_EQ(tm->workingTable()[5], (TeleEntry{2, 7, 3, 9, 0, 0, 0, 0}));
    tm->bbSaveClick();
    EXPECT_EQ(ctx->EquipConfig.TeleData[5], (TeleEntry{2, 7, 3, 9, 0, 0, 0, 0}));
    // A camera of the input that failed is listed, shows nothing and asks the driver nothing.
    tm->clbCams()->setCurrentRow(1);
    step();
    EXPECT_FALSE(tm->Image1()->isVisible());
    EXPECT_EQ(calls().find("DDLLDigReq 0 1"), std::string::npos);
}

// A refused description and a frame of another tag are named; no picture passes for the
// camera's.
TEST_F(TelemetryFormTest, RefusedFramesAndOtherTagsAreNamed) {
    restart(
        "frameIntervalMs: 5\nboards: {bt878: 2}\n"
        "inputs: [{index: 0, describedSize: [100000, 100000]}, {index: 1, tagShift: 1000}]\n");
    open();
    ASSERT_TRUE(test::waitFor([&] { return !tm->statusText().isEmpty(); }));
    EXPECT_EQ(tm->statusText().toStdString(),
              "Неверное описание кадра: 100000 x 100000 больше буфера кадра");
    EXPECT_FALSE(tm->Image1()->isVisible());
    tm->clbCams()->setCurrentRow(4);  // camera 5: input 2, place 0
    ASSERT_TRUE(test::waitFor([&] { return tm->statusText().startsWith("Неверная метка кадра"); }))
        << tm->statusText().toStdString();
    EXPECT_EQ(tm->statusText().toStdString(), "Неверная метка кадра: 1005");
    EXPECT_FALSE(tm->Image1()->isVisible());
    EXPECT_EQ(tm->framesDrawn(), 0);
}

TEST_F(TelemetryFormTest, TheLensCalibrationFindsBothEnds) {
    open();
    setCamera(0, 2, 1, 3, 4);
    tm->bbONOFFClick();
    ASSERT_TRUE(tm->controlOn());
    tm->ButtCalibraClick();
    EXPECT_EQ(tm->ButtCalibra()->text().toStdString(), "ВЫКЛ. калибровку");
    for (int i = 0; i < 200 && tm->calibration().active(); ++i)
        tm->OnTim2();
    ASSERT_EQ(tm->lbMon()->count(), 2);
    EXPECT_EQ(tm->lbMon()->item(0)->text().toStdString(), "Zoom min = 256");
    EXPECT_EQ(tm->lbMon()->item(1)->text().toStdString(), "Zoom max = 8192");
    EXPECT_EQ(tm->ButtCalibra()->text().toStdString(), "Switch ON calibration");
}

}  // namespace
}  // namespace vesk::testtool

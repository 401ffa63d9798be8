// The simulated telemetry library through VeskTest's run-time binding.
#include "drivers/tele-sim/SimulatedTelemetry.h"
#include "drivers/tele-sim/TeleWire.h"
#include "platform/PseudoTerminal.h"
#include "testing/ReadFile.h"
#include "testing/TempDir.h"
#include "testtool/core/TelemetryLibrary.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace vesk::testtool {
namespace {

// Two failures are told apart here: a file that cannot be opened, and a file that opens as a
// library but lacks a needed call. After either one the object must stay unloaded, and its calls
// must still be usable without a library behind them.
TEST(TelemetryBinding, AMissingLibraryOrCallLeavesItUnboundAndHarmless) {
    TelemetryLibrary tele;
    EXPECT_FALSE(tele.load("/nonexistent/libvesktele.so"));
    EXPECT_NE(tele.error().find("Библиотека телеметрии не загружена"), std::string::npos);
    // The capture simulator is a real library with other calls, so loading gets as far as looking
    // up names and the error has to name the missing one.
    EXPECT_FALSE(tele.load(VESK_CAPTURE_SIM));
    EXPECT_NE(tele.error().find("нет вызова VeskCamTele_Open"), std::string::npos);
    EXPECT_FALSE(tele.isLoaded());

    // Without a library the wrappers answer by themselves: a count of 0, an empty name, false for
    // the extra mode and TeleCallRefused for the calls that would touch a port.
    TeleState state{};
    EXPECT_EQ(tele.VeskCamTele_GetProtocolCount(), 0);
    EXPECT_EQ(tele.VeskCamTele_GetProtocolName(1), "");
    EXPECT_FALSE(tele.VeskCamTele_CamExtraMode(1));
    EXPECT_EQ(tele.VeskCamTele_Open(state, 0, 0), TeleCallRefused);
    EXPECT_EQ(tele.VeskCamTele_WriteTele(state, TeleUp), TeleCallRefused);
    EXPECT_EQ(tele.VeskCamTele_Close(state), TeleCallRefused);
}

// The variable is cleared first because the shell that runs the tests may have set it, and cleared
// again at the end so that the value does not reach later tests in the same process.
TEST(TelemetryBinding, ThePathComesFromTheEnvironmentOrTheProgramFolder) {
    ::unsetenv("VESK_TELE_LIBRARY");
    EXPECT_EQ(telemetryLibraryPath("/opt/vesk"), "/opt/vesk/libvesktele.so");
    ::setenv("VESK_TELE_LIBRARY", "/tmp/other.so", 1);
    EXPECT_EQ(telemetryLibraryPath("/opt/vesk"), "/tmp/other.so");
    ::unsetenv("VESK_TELE_LIBRARY");
}

// Gives each test its own scenario and call log, named to the simulator through two environment
// variables. SetUp sets these, so a test has only to call load() before its first telemetry call.
class SimulatedTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::setenv("VESK_TELE_SCENARIO", scenarioFile().c_str(), 1);
        ::setenv("VESK_TELE_LOG", logFile().c_str(), 1);
    }
    void TearDown() override {
        tele.unload();
        ::unsetenv("VESK_TELE_SCENARIO");
        ::unsetenv("VESK_TELE_LOG");
    }
    // The unnamed stream is destroyed at the end of its statement, so the scenario is flushed and
    // closed before the library is loaded. A failed ASSERT in here leaves this helper only; the
    // calling test goes on.
    void load(const std::string& scenario) {
        std::ofstream(scenarioFile()) << scenario;
        ASSERT_TRUE(tele.load(VESK_TELE_SIM)) << tele.error();
    }
    std::filesystem::path scenarioFile() const { return dir.path() / "tele.yaml"; }
    std::filesystem::path logFile() const { return dir.path() / "tele.log"; }
    std::string log() const { return test::readFile(logFile()); }

    // The address is stored from zero, and the thousands are not part of the state but an argument
    // of Open. With thousands 1 the address on the wire becomes 1 * 1000 + 4 + 1 = 1005.
    static TeleState serialCamera(std::uint8_t protocol, std::uint8_t com, std::uint8_t speed) {
        TeleState s{};
        s.protocol = protocol;
        s.address = 4;  // address 5 as shown
        s.com = com;
        s.speedCode = speed;
        s.panSpeed = 50;
        s.tiltSpeed = 70;
        return s;
    }

    test::TempDir dir;
    TelemetryLibrary tele;
};

// Protocols are counted from 1, so with three in the list both 0 and 4 are outside it and give an
// empty name. The caller receives names in code page 1251, while the call log holds them in UTF-8.
TEST_F(SimulatedTelemetryTest, ProtocolsAreListedWithTheirNamesAndExtraMode) {
    load("protocols: [{name: VK-D, extraMode: true}, {name: \"Орлан\"}, {name: IP, ip: true}]");
    EXPECT_EQ(tele.VeskCamTele_GetProtocolCount(), 3);
    EXPECT_EQ(tele.VeskCamTele_GetProtocolName(1), "VK-D");
    EXPECT_EQ(tele.VeskCamTele_GetProtocolName(2), "\xCE\xF0\xEB\xE0\xED");  // 1251
    EXPECT_EQ(tele.VeskCamTele_GetProtocolName(4), "");
    EXPECT_EQ(tele.VeskCamTele_GetProtocolName(0), "");
    EXPECT_TRUE(tele.VeskCamTele_CamExtraMode(1));
    EXPECT_FALSE(tele.VeskCamTele_CamExtraMode(2));
    EXPECT_FALSE(tele.VeskCamTele_CamExtraMode(-1));
    EXPECT_NE(log().find("VeskCamTele_GetProtocolName 2 -> Орлан"), std::string::npos);
}

// Follows commands through a pseudo terminal standing for COM 2, and checks the same calls at the
// far end of the line and in the log.
TEST_F(SimulatedTelemetryTest, CommandsReachTheSerialDeviceAtTheChosenSpeedAndTheCallLog) {
    platform::PseudoTerminal pty;
    ASSERT_TRUE(pty.open());
    load("ports: {2: " + pty.slavePath() + "}");
    TeleState state = serialCamera(1, 2, 9);
    ASSERT_EQ(tele.VeskCamTele_Open(state, 0, 1), 0);  // address 1005
    EXPECT_EQ(pty.slaveBaud(), 9600u);
    ASSERT_EQ(tele.VeskCamTele_WriteTele(state, TeleUp), 0);
    ASSERT_EQ(tele.VeskCamTele_WriteTele(state, TeleMoveStop), 0);

    // Serial bytes may come in pieces, so they are gathered until both commands of 8 bytes are
    // there. The limit of 10 seconds lets a lost byte fail the test instead of hanging it.
    std::vector<std::uint8_t> received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < 16 && std::chrono::steady_clock::now() < end) {
        platform::waitForInput({&pty}, std::chrono::milliseconds(100));
        std::uint8_t chunk[64];
        if (auto n = pty.read(chunk))
            received.insert(received.end(), chunk, chunk + *n);
    }
    const auto first = telesim::decodeCommand(received);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first.command, TeleUp);
    EXPECT_EQ(first->first.address, 1005);
    EXPECT_EQ(first->first.panSpeed, 50);
    EXPECT_EQ(first->first.tiltSpeed, 70);
    // The first result also tells how many bytes it used, and the second command is decoded from
    // just after them.
    const auto second = telesim::decodeCommand(std::span(received).subspan(first->second));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first.command, TeleMoveStop);

    EXPECT_EQ(tele.VeskCamTele_Close(state), 0);
    EXPECT_EQ(tele.VeskCamTele_WriteTele(state, TeleUp), telesim::TeleNotOpen);
    const std::string text = log();
    EXPECT_NE(text.find("VeskCamTele_Open protocol=1 address=4 com=2 speed=9 high=0 "
                        "channel=0 thousands=1 device=" +
                        pty.slavePath() + " -> 0"),
              std::string::npos)
        << text;
    // The values can be followed into the bytes: address 1005 is 0x03ED, sent low byte first as ED
    // 03, command 17 is 11, pan 50 is 32 and tilt 70 is 46.
    EXPECT_NE(text.find("VeskCamTele_WriteTele com=2 command=17 pan=50 tilt=70 bytes=A5 01 ED 03 "
                        "11 32 46 1F -> 0"),
              std::string::npos)
        << text;
    // The write after Close is logged too, but without bytes, since nothing was sent.
    EXPECT_NE(text.find("VeskCamTele_Close com=2 -> 0"), std::string::npos);
    EXPECT_NE(text.find("VeskCamTele_WriteTele com=2 command=17 pan=50 tilt=70 -> 2"),
              std::string::npos);
}

TEST_F(SimulatedTelemetryTest, OpensWithWrongSettingsAreRefused) {
    load("ports: {5: /nonexistent/tty}");
    struct Case {
        TeleState state;
        std::uint8_t thousands;
        std::int32_t result;
    };
    // Each refused case spoils one setting of an otherwise good camera. Thousands 32 would give 32
    // * 1000 + 5 = 32005 and is refused, while 31 in the last case is accepted. That case also
    // shows that a COM port without a device in the scenario still opens.
    const Case cases[] = {
        {serialCamera(0, 1, 9), 0, telesim::TeleBadArgument},   // no protocol
        {serialCamera(13, 1, 9), 0, telesim::TeleBadArgument},  // past the list
        {serialCamera(1, 0, 9), 0, telesim::TeleBadArgument},   // COM 0
        {serialCamera(1, 33, 9), 0, telesim::TeleBadArgument},  // COM 33
        {serialCamera(1, 1, 7), 0, telesim::TeleBadArgument},   // no such speed
        {serialCamera(1, 1, 9), 32, telesim::TeleBadArgument},  // address 32005
        {serialCamera(1, 5, 9), 0, telesim::TeleDeviceFailed},  // the device is not there
        {serialCamera(1, 1, 38), 31, 0},
    };
    for (const Case& c : cases) {
        TeleState state = c.state;
        EXPECT_EQ(tele.VeskCamTele_Open(state, 0, c.thousands), c.result)
            << int{state.protocol} << " " << int{state.com} << " " << int{state.speedCode};
    }
    // COM 1 is still open from the last case. A fresh state with the same port number reaches it,
    // so the refusal here is for the command value and not for a closed port.
    TeleState open = serialCamera(1, 1, 38);
    EXPECT_EQ(tele.VeskCamTele_WriteTele(open, static_cast<TVeskTeleFunction>(3)),
              telesim::TeleBadArgument);
    EXPECT_EQ(tele.VeskCamTele_Close(open), 0);
}

// For this protocol the com field holds a place and not a serial port, so the scenario names no
// device and the speed stays 0.
TEST_F(SimulatedTelemetryTest, AnIpCameraIsReachedByItsChannelWithoutAPort) {
    load("");
    TeleState state{};
    state.protocol = IpTeleProtocol;
    state.address = 1;  // the first input after the capture inputs
    state.com = 3;      // place 3 on it
    ASSERT_EQ(tele.VeskCamTele_Open(state, 35, 0), 0);
    EXPECT_EQ(tele.VeskCamTele_WriteTele(state, TeleRight), 0);
    EXPECT_EQ(tele.VeskCamTele_Close(state), 0);
    EXPECT_NE(log().find("VeskCamTele_Open protocol=12 address=1 com=3 speed=0 high=0 "
                         "channel=35 thousands=0 -> 0"),
              std::string::npos)
        << log();
}

TEST_F(SimulatedTelemetryTest, ZoomCommandsMoveTheLensBetweenItsEnds) {
    load("");
    TeleState state = serialCamera(2, 1, 19);
    ASSERT_EQ(tele.VeskCamTele_Open(state, 0, 0), 0);
    ASSERT_EQ(tele.VeskCamTele_WriteTele(state, TeleZoomIn), 0);
    EXPECT_EQ(state.zoom, telesim::LensStart + telesim::LensStep);
    // Forty steps are more than enough to reach the lower end, and the next forty cross the whole
    // range, so both loops also prove that zoom stops at its ends and does not run past them.
    for (int i = 0; i < 40; ++i)
        tele.VeskCamTele_WriteTele(state, TeleZoomOut);
    EXPECT_EQ(state.zoom, telesim::LensMin);
    for (int i = 0; i < 40; ++i)
        tele.VeskCamTele_WriteTele(state, TeleZoomIn);
    EXPECT_EQ(state.zoom, telesim::LensMax);
    EXPECT_EQ(tele.VeskCamTele_Close(state), 0);
}

TEST_F(SimulatedTelemetryTest, ADamagedScenarioLeavesNoProtocols) {
    // A number where a list belongs. The library itself still loads, as load() asserts; the
    // refusal shows in the empty protocol list, the failed Open and the log. An empty scenario, by
    // contrast, leaves protocols to use.
    load("protocols: 7");
    EXPECT_EQ(tele.VeskCamTele_GetProtocolCount(), 0);
    TeleState state = serialCamera(1, 1, 9);
    EXPECT_NE(tele.VeskCamTele_Open(state, 0, 0), 0);
    EXPECT_NE(log().find("scenario refused"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testtool

/*
 * Checks the telemetry rules on values built inside each test, with no driver or fixture. An
 * eight-byte entry is the common form: edit controls are stored into it and loaded back, and the
 * telemetry state and the file copy are derived from it, each with its own treatment of the
 * address. Other tests place cameras on inputs from the channel table and derive the capture
 * parameters and requests for them. The last one runs the lens calibration against a small
 * simulated lens.
 */
#include "testtool/checks/TelemetryRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

// An address is kept as thousands and a remainder, and the remainder must be 1 to 255. So 1250
// splits into 1 and 250, while 1000 leaves 0 and 1256 leaves 256. The thousands end at 31, which
// is why 32001 is refused despite its remainder of 1.
TEST(TelemetryAddress, OnlyAddressesWhoseRemainderFitsTheByteAreKept) {
    struct Case {
        int address;
        bool valid;
    };
    const Case cases[] = {{0, false},     {1, true},      {5, true},      {255, true},
                          {256, false},   {300, false},   {999, false},   {1000, false},
                          {1001, true},   {1250, true},   {1256, false},  {31255, true},
                          {31256, false}, {32000, false}, {32001, false}, {-5, false}};
    for (const Case& c : cases)
        EXPECT_EQ(validTeleAddress(c.address), c.valid) << c.address;
}

TEST(TelemetryAddress, AStoredAddressThatCannotBeKeptLeavesTheEntryAsItWas) {
    TeleEntry entry{};
    // Byte 1 takes the remainder and byte 4 the thousands; loading puts them together again as 1 *
    // 1000 + 250.
    storeControls({1, 2, 1250, 3}, entry);
    EXPECT_EQ(entry[1], 250);
    EXPECT_EQ(entry[4], 1);
    storeControls({1, 2, 300, 3}, entry);  // would be kept as 44 in the byte
    EXPECT_EQ(entry[1], 250);
    EXPECT_EQ(entry[4], 1);
    EXPECT_EQ(loadControls(entry).address, 1250);
    const Message refusal = addressRefusal(300);
    EXPECT_EQ(refusal.caption, "Ошибка");
    EXPECT_NE(refusal.text.find("300"), std::string::npos);
}

// A step counts valid addresses, not plain numbers: from 250, ten steps up are 251 to 255 and then
// 1001 to 1005. At either end, 1 and 31255, the address stays where it is.
TEST(TelemetryAddress, StepsSkipTheAddressesThatCannotBeKept) {
    EXPECT_EQ(steppedTeleAddress(254, 1), 255);
    EXPECT_EQ(steppedTeleAddress(255, 1), 1001);
    EXPECT_EQ(steppedTeleAddress(1001, -1), 255);
    EXPECT_EQ(steppedTeleAddress(1, -1), 1);
    EXPECT_EQ(steppedTeleAddress(31255, 1), 31255);
    EXPECT_EQ(steppedTeleAddress(250, 10), 1005);
}

TEST(TelemetryEntry, ControlsAreStoredAndLoadedAsTheEntryKeepsThem) {
    TeleEntry entry = uncheckedEntry();
    EXPECT_EQ(entry, (TeleEntry{0, 1, 0, 0, 0, 0, 0, 0}));
    // The control items count from 0 and the entry from 1, so COM item 4 becomes 5 and protocol
    // item 2 becomes 3. A protocol byte of 0 is left free to mean no telemetry. The speed is
    // stored as a code, here 9 for item 3.
    storeControls({4, 2, 5, 3}, entry);  // COM 5, protocol 3, address 5, 9600
    EXPECT_EQ(entry, (TeleEntry{3, 5, 5, 9, 0, 0, 0, 0}));
    EXPECT_EQ(loadControls(entry), (TeleControls{4, 2, 5, 3}));
    // Speed codes outside the six and 0 show "19200"; a zero address byte shows 1.
    EXPECT_EQ(loadControls(TeleEntry{1, 0, 0, 0, 0, 0, 0, 0}), (TeleControls{0, 0, 1, 4}));
    EXPECT_EQ(loadControls(TeleEntry{2, 7, 3, 77, 0, 0, 0, 0}).speedItem, DefaultSpeedItem);
    for (std::size_t i = 0; i < SpeedCodes.size(); ++i)
        EXPECT_EQ(speedItemOfCode(SpeedCodes[i]), static_cast<int>(i));
    // An empty protocol list keeps the protocol stored.
    storeControls({4, -1, 5, 3}, entry);
    EXPECT_EQ(entry[0], 3);
}

// The IP protocol reuses the entry's bytes: byte 1 holds the input number and byte 2 the place on
// it, and the speed byte is cleared. An index whose board is of another type, or that reaches
// BoardCount, gives input number 0.
TEST(TelemetryEntry, TheIpProtocolTakesTheInputAndPlace) {
    DetectionTables d;
    d.BoardCount = 3;
    d.BoardType = {1, 1, TypeIpInput};
    EXPECT_EQ(ipInputNumber(d, 2), 1);
    EXPECT_EQ(ipInputNumber(d, 0), 0);
    EXPECT_EQ(ipInputNumber(d, 3), 0);
    TeleEntry entry{IpTeleProtocol, 9, 9, 9, 0, 0, 0, 0};
    applyIpProtocol({1, 5}, entry);
    EXPECT_EQ(entry, (TeleEntry{12, 1, 5, 0, 0, 0, 0, 0}));
}

TEST(TelemetryList, TheCameraCountStaysWithinTheEntries) {
    EXPECT_EQ(telemetryCameraCount(8, 1), 8);
    EXPECT_EQ(telemetryCameraCount(300, 1), 128);
    EXPECT_EQ(telemetryCameraCount(0, 5), 0);
    // The difference of these two arguments does not fit a signed 32-bit integer, yet the result
    // must still be 128.
    EXPECT_EQ(telemetryCameraCount(INT32_MAX, INT32_MIN), 128);
    EXPECT_EQ(cameraLine(0, 11), "          1  ( 11 )   ");
    TeleTable table{};
    // An empty table also answers 0, so the result alone does not tell whether entry 0 is in use.
    EXPECT_EQ(firstTelemetryEntry(table), 0);
    table[7][0] = 2;
    EXPECT_EQ(firstTelemetryEntry(table), 7);
}

TEST(TelemetryInputs, CamerasArePlacedInInputOrder) {
    std::array<ChannelEntry, ChannelCount> channels{};
    // Two cameras on input 2, three on input 1, one on input 5 (not below BoardCount).
    const int inputs[] = {2, 1, 1, 2, 1, 5};
    for (std::size_t i = 0; i < std::size(inputs); ++i)
        channels[i][0] = static_cast<std::uint8_t>(inputs[i]);
    // Places count from 1 and are handed out input by input, whatever the table order: input 1 has
    // three cameras from place 1, input 2 has two from 1 + 3 = 4, and the next would begin at 6.
    // The camera on input 5 is counted but gets no place.
    const TeleInputs t = countTeleInputs(channels, 3);
    EXPECT_EQ(t.cameras[0], 3);
    EXPECT_EQ(t.cameras[1], 2);
    EXPECT_EQ(t.cameras[4], 1);
    EXPECT_EQ(t.firstPlace[0], 1);
    EXPECT_EQ(t.firstPlace[1], 4);
    EXPECT_EQ(t.firstPlace[2], 6);
    EXPECT_EQ((std::vector<int>(t.placeInput.begin(), t.placeInput.begin() + 6)),
              (std::vector<int>{1, 1, 1, 2, 2, 0}));
    EXPECT_EQ(inputOfCamera(t, 0), 0);
    EXPECT_EQ(inputOfCamera(t, 2), 0);
    EXPECT_EQ(inputOfCamera(t, 3), 1);
    EXPECT_EQ(inputOfCamera(t, 5), std::nullopt);
    EXPECT_EQ(inputOfCamera(t, -1), std::nullopt);
    // Camera index 4 is place 5; less the input's first place 4, it is the second camera there,
    // index 1.
    EXPECT_EQ(placeOnInput(t, 1, 4), 1);
}

TEST(TelemetryInputs, TheIpInputHasTheCamerasOfTheSetUpProgram) {
    std::array<ChannelEntry, ChannelCount> channels{};
    for (std::size_t i = 0; i < 4; ++i)
        channels[i][0] = 1;
    // The last two arguments are the index of the IP input and its camera count. These cameras
    // have no channel-table entries, so they are added after the four from the table, at places 5
    // to 7.
    const TeleInputs t = countTeleInputs(channels, 2, 1, 3);
    EXPECT_EQ(t.cameras[1], 3);
    EXPECT_EQ(t.firstPlace[1], 5);
    EXPECT_EQ((std::vector<int>(t.placeInput.begin(), t.placeInput.begin() + 8)),
              (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 0}));
    EXPECT_EQ(inputOfCamera(t, 6), 1);
    EXPECT_EQ(placeOnInput(t, 1, 6), 2);
    // Within the 128 places; an IP input beyond BoardCount or without one gets nothing.
    EXPECT_EQ(countTeleInputs(channels, 2, 1, 500).cameras[1], ChannelCount - 4);
    EXPECT_EQ(countTeleInputs(channels, 1, 1, 3).cameras[1], 0);
    EXPECT_EQ(countTeleInputs(channels, 2).cameras[1], 0);
}

TEST(TelemetryCapture, InputsAreProgrammedByTheirSwitcherOrType) {
    TEquipConfig config;
    config.Bls[0] = {1, 0, {}};
    config.Bls[1] = {4, 0, {}};
    config.Bls[2] = {TypeIpInput, 0, {}};
    config.Bls[3] = {1, 11, {}};  // switcher 1, output 1
    config.Bls[4] = {1, 22, {}};  // switcher 2, output 2
    config.Kms[0] = {313, 41, 0, 0, 0, 4};
    config.Kms[1] = {824, 0, 51, 0, 0, 5};
    // The mode word is passed from call to call and updated on the way, so the order of the calls
    // below matters. The 11 expected for the last input was left there by the one before it.
    std::int32_t mode = 42;
    TeleInputCapture c = teleInputCapture(config, 0, 1, mode);
    EXPECT_EQ((std::tuple(c.mode, c.p3, c.p5, mode)), std::tuple(2, 0, 1, 2));
    c = teleInputCapture(config, 1, 4, mode);
    EXPECT_EQ((std::tuple(c.mode, c.p3, c.p5)), std::tuple(3, 0, 0));
    c = teleInputCapture(config, 2, 2, mode);
    EXPECT_EQ(c.mode, 100);
    c = teleInputCapture(config, 3, 12, mode);
    EXPECT_EQ((std::tuple(c.mode, c.p3, c.p5)), std::tuple(11, 4, 0));
    // A further output keeps the mode word as it stands.
    c = teleInputCapture(config, 4, 3, mode);
    EXPECT_EQ((std::tuple(c.mode, c.p3)), std::tuple(11, 5));
}

TEST(TelemetryCapture, RequestsCarryTheCameraNumbers) {
    // The tag is the second argument plus the third, 7 + 2 = 9, while the chip input is the third
    // alone. An IP input has its own picture size and levels.
    const CaptureRequest board = teleRequest(1, 7, 2);
    EXPECT_EQ((std::tuple(board.tag, board.chipInput, board.width, board.height, board.colour,
                          board.contrast, board.saturationU, board.saturationV, board.frameParam)),
              std::tuple(9, 2, 384, 256, 1, 216, 254, 180, 5));
    const CaptureRequest ip = teleRequest(TypeIpInput, 20, 0);
    EXPECT_EQ((std::tuple(ip.tag, ip.width, ip.height, ip.colour, ip.ipParam, ip.contrast,
                          ip.saturationU, ip.saturationV, ip.frameParam)),
              std::tuple(20, 640, 480, 1, 50, 50, 0, 0, 0));
}

TEST(TelemetryState, TheBlockHoldsTheEntryLoweredByOneExceptForTheIpProtocol) {
    TeleState s = teleStateFor(TeleEntry{3, 5, 2, 9, 1, 0, 0, 0}, 40, 60);
    EXPECT_EQ((std::tuple(s.protocol, s.address, s.com, s.speedCode, s.addressThousands, s.panSpeed,
                          s.tiltSpeed)),
              std::tuple(3, 4, 2, 9, 1, 40, 60));
    // For the IP protocol byte 1 is an input number and not an address, so it must not be lowered.
    s = teleStateFor(TeleEntry{12, 1, 5, 0, 0, 0, 0, 0}, 50, 50);
    EXPECT_EQ(s.address, 1);
}

TEST(TelemetrySave, TheFileCopyHoldsAddressesOneLowerAndUnusedEntriesZero) {
    TeleTable working{};
    working[0] = {3, 5, 2, 9, 0, 0, 0, 0};
    working[1] = {0, 1, 0, 0, 0, 0, 0, 0};  // no telemetry: cleared
    working[2] = {12, 1, 3, 0, 0, 0, 0, 0};
    working[3] = {1, 250, 4, 19, 1, 0, 0, 0};
    cfg::Cfg1Image image{};
    // The filler makes writes outside the table visible: 128 entries of 8 bytes are 1024 bytes,
    // and the bytes just before and after must still be 0x77.
    image.fill(0x77);
    storeTeleData(working, image);
    const auto at = [&](std::size_t entry, std::size_t byte) {
        return image[cfg::TeleDataAt + entry * 8 + byte];
    };
    EXPECT_EQ(at(0, 1), 4);
    // Lowering the address affects only the file copy, so saving again does not lower it twice.
    // Clearing an unused entry, in contrast, also changes the working table.
    EXPECT_EQ(working[0][1], 5);
    EXPECT_EQ(working[1], TeleEntry{});
    EXPECT_EQ(at(1, 1), 0);
    EXPECT_EQ(at(2, 1), 1);
    EXPECT_EQ(at(3, 1), 249);
    EXPECT_EQ(at(3, 4), 1);
    EXPECT_EQ(at(127, 0), 0);
    EXPECT_EQ(image[cfg::TeleDataAt - 1], 0x77);
    EXPECT_EQ(image[cfg::TeleDataAt + 1024], 0x77);
}

TEST(LensCalibrationTest, FindsBothEndsOfTheLens) {
    LensCalibration c;
    c.start();
    // The simulated lens moves 0x200 per command and stops at 0x0100 and 0x2000, the 256 and 8192
    // expected below. The calibration must notice that the position no longer changes.
    std::int16_t lens = 0x0800;
    std::vector<std::string> results;
    std::vector<std::string> captions;
    // The tick limit ends the loop even if the calibration never finishes; the check of active()
    // then fails.
    for (int tick = 0; tick < 200 && c.active(); ++tick) {
        const LensCalibration::Step s = c.step(lens);
        if (s.send == LensCalibration::Action::ZoomOut)
            lens = static_cast<std::int16_t>(std::max(0x0100, lens - 0x200));
        if (s.send == LensCalibration::Action::ZoomIn)
            lens = static_cast<std::int16_t>(std::min(0x2000, lens + 0x200));
        if (s.caption)
            captions.push_back(*s.caption);
        if (s.result)
            results.push_back(*s.result);
    }
    EXPECT_FALSE(c.active());
    EXPECT_EQ(results, (std::vector<std::string>{"Zoom min = 256", "Zoom max = 8192"}));
    ASSERT_FALSE(captions.empty());
    // The position after the first step down, 0x0800 - 0x200 = 0x0600, written as two hexadecimal
    // bytes.
    EXPECT_EQ(captions.front(), "06 00");
}

}  // namespace
}  // namespace vesk::testtool

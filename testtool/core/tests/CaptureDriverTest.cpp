// The simulated capture driver library, loaded and called through VeskTest's own binding.
#include "testtool/core/CaptureDriver.h"

#include "drivers/capture-sim/TestPattern.h"
#include "testing/TempDir.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesk::testtool {
namespace {

namespace fs = std::filesystem;
using capturesim::readPatternNumber;

// Fields not set here stay zero through the value initialisation. The call log test relies on that
// and on the fixed levels: it expects "multi=0 part=0 sync=0 ip=0 levels=216/254/180/0 param=5".
CaptureRequest request(int tag, int chip, int width, int height, bool colour) {
    CaptureRequest r{};
    r.tag = tag;
    r.chipInput = chip;
    r.width = width;
    r.height = height;
    r.colour = colour ? 1 : 0;
    r.contrast = 216;
    r.saturationU = 254;
    r.saturationV = 180;
    r.frameParam = 5;
    return r;
}

// A file that cannot be opened gives an empty list, the same as an empty file, so a caller must
// check for that before taking back().
std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Each test gets its own directory, driver binding and buffer. The environment names the scenario
// and log files before the library is loaded, while the scenario itself is written later, by
// open() or by the test, so the library has to read it no sooner than DDLLOpen.
class CaptureDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::setenv("VESK_CAPTURE_SCENARIO", (dir.path() / "scenario.yaml").c_str(), 1);
        ::setenv("VESK_CAPTURE_LOG", log().c_str(), 1);
        // A fatal failure here skips the test body, but TearDown still runs, so the calls there
        // must also work on a binding that loaded nothing.
        ASSERT_TRUE(driver.load(VESK_CAPTURE_SIM)) << driver.error();
    }
    void TearDown() override {
        // The close must come before unload, while the library can still be called. A test may
        // have closed the driver already, or never have opened it.
        driver.DDLLClose();
        driver.unload();
        ::unsetenv("VESK_CAPTURE_SCENARIO");
        ::unsetenv("VESK_CAPTURE_LOG");
    }
    fs::path log() const { return dir.path() / "calls.log"; }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before DDLLOpen reads it. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    DrvOpenBlock open(const std::string& scenario) {
        std::ofstream(dir.path() / "scenario.yaml") << scenario;
        DrvOpenBlock block{};
        driver.DDLLInit(1);
        EXPECT_EQ(driver.DDLLOpen(block), 0);
        return block;
    }
    // Polls until a frame comes (the simulated inputs deliver at once with interval 0).
    bool frame(int input, FrameDescription& d) {
        // A thousand tries with a sleep of 1 ms between them wait for at least a second in all,
        // well beyond the 200 ms interval used below.
        for (int i = 0; i < 1000; ++i) {
            if (driver.DDLLGetVideoOut(input, d, buffer))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Picks one field of the status block: 0 the driver version, 1 the answer to the probe,
    // anything else the TW model. The result of the call itself is not checked.
    int status(int input, int what) {
        DrvStatusBlock s{};
        driver.DDLLGetStatus(input, s);
        return what == 0 ? s.driverVersion : what == 1 ? s.probeResult : s.twModel;
    }

    test::TempDir dir;
    CaptureDriver driver;
    // The 0xEE filling shows which bytes a frame left untouched, and so whether one ran past its
    // end.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(FrameBufferSize, 0xEE);
};

TEST_F(CaptureDriverTest, WithoutAScenarioThereAreNoBoards) {
    fs::remove(dir.path() / "scenario.yaml");
    DrvOpenBlock block;
    // Filled with junk so that the zeros below prove that DDLLOpen wrote the fields.
    std::memset(&block, 0x7F, sizeof block);
    EXPECT_EQ(driver.DDLLOpen(block), 0);
    EXPECT_EQ(block.bt878Inputs + block.saa7134Inputs + block.twInputs + block.saa7134NbInputs, 0);
    EXPECT_EQ(block.ipFlag, 0);
    // 691 is reported when no scenario sets driverVersion; the next test overrides it with 690.
    EXPECT_EQ(status(0, 0), 691);
    EXPECT_NE(driver.DDLLDigInit(0, 2, 0, 4, 0, 0), 0);
}

TEST_F(CaptureDriverTest, ReportsTheBoardsOfTheScenario) {
    const DrvOpenBlock block = open(R"(
driverVersion: 690
boards: {bt878: 4, saa7134: 1, tw: 2, saa7134nb: 1}
ip: {cameras: 3}
inputs:
  - {index: 5, twModel: 7}
)");
    // Read as raw bytes to pin the layout that the library and the binding share: the four board
    // counts start at offsets 8, 16, 24 and 32, and the IP flag at 40. The flag is 1, not the
    // count of three cameras.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    EXPECT_EQ(bytes[8], 4);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[24], 2);
    EXPECT_EQ(bytes[32], 1);
    EXPECT_EQ(bytes[40], 1);
    EXPECT_EQ(status(0, 0), 690);
    EXPECT_EQ(status(5, 2), 7);
    EXPECT_EQ(status(6, 2), 0);
    // The IP input follows the eight board inputs and takes mode 100 only.
    EXPECT_EQ(driver.DDLLDigInit(8, 100, 0, 0, 0, 0), 0);
    // The boards have 4 + 1 + 2 + 1 = 8 inputs, numbered 0 to 7, so 8 is the IP input. It refuses
    // a board mode, a board input refuses mode 100, and 9 does not exist, although the scenario
    // has three IP cameras.
    EXPECT_NE(driver.DDLLDigInit(8, 2, 0, 4, 0, 0), 0);
    EXPECT_NE(driver.DDLLDigInit(0, 100, 0, 0, 0, 0), 0);
    EXPECT_NE(driver.DDLLDigInit(9, 2, 0, 4, 0, 0), 0);
}

TEST_F(CaptureDriverTest, ProbeAnswersFollowTheScenario) {
    open(R"(
boards: {bt878: 6}
inputs:
  - {index: 0, switcher: {code: 313}}
  - {index: 1, switcher: {code: 925}}
  - {index: 2, switcher: {code: 206}}
  - {index: 3, switcher: {code: 816}}
  - {index: 4, probe: {2: 0, 7: 12}}
)");
    struct Case {
        int input, mode, answer;
    };
    // A switcher answers in the mode that suits its code and gives -1 in another: 313 gives 0 in
    // mode 11 but -1 in mode 17, and 925 the reverse. Input 4 takes its answers from its own probe
    // table, and input 5, with nothing behind it, still gives 1 in mode 2.
    const Case cases[] = {
        {0, 2, 1}, {0, 11, 0}, {0, 17, -1}, {1, 17, 0}, {1, 11, -1}, {2, 7, 14},
        {3, 7, 8}, {4, 2, 0},  {4, 7, 12},  {5, 2, 1},  {5, 7, -1},  {5, 11, -1},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(driver.DDLLDigInit(k.input, k.mode, 0, 4, 0, 0), 0);
        EXPECT_EQ(status(k.input, 1), k.answer) << k.input << " mode " << k.mode;
        // Inputs recur in the table, so each is put back to mode 0 before its next case.
        EXPECT_EQ(driver.DDLLDigInit(k.input, 0, 0, 0, 0, 0), 0);
    }
}

TEST_F(CaptureDriverTest, FramesCarryTheCameraPictureAndTheirDescription) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 2}
inputs:
  - index: 0
    cameras:
      - {number: 17, phase: 40}
      - {number: 18, phase: 90}
      - {number: 19, signal: false}
)");
    ASSERT_EQ(driver.DDLLDigInit(0, 2, 0, 8, 0, 0), 0);
    // The chip input picks the camera by its place in the scenario's list, and the requests are
    // served in turn: the tags come as 10, 11, 12 and then 10 again.
    std::vector<CaptureRequest> block = {request(10, 0, 384, 256, true),
                                         request(11, 1, 384, 256, true),
                                         request(12, 2, 384, 256, true)};
    ASSERT_EQ(driver.DDLLDigReq(0, 3, block), 0);

    FrameDescription d{};
    ASSERT_TRUE(frame(0, d));
    EXPECT_EQ(d.board, 0);
    EXPECT_EQ(d.tag, 10);
    EXPECT_EQ(d.width, 384);
    EXPECT_EQ(d.height, 256);
    EXPECT_EQ(d.colour, 1);
    EXPECT_EQ(d.noSignal, 0);
    EXPECT_EQ(d.phase, 40);
    // Code strip on line 0: cell 0 white, cell 1 black (cells of 384 / 36 = 10 pixels), then
    // the bits of 17 from the lowest: 1, 0, 0, 0, 1.
    EXPECT_EQ(buffer[0], 200);
    // A colour pixel takes two bytes with the luma first, so cell k starts at byte k * 10 * 2. Bit
    // 0 of 17 is in cell 2 at byte 40 and bit 4 in cell 6 at byte 120; both are white, 200.
    EXPECT_EQ(buffer[10 * 2], 24);
    EXPECT_EQ(buffer[20 * 2], 200);
    EXPECT_EQ(buffer[30 * 2], 24);
    EXPECT_EQ(buffer[60 * 2], 200);
    EXPECT_EQ(readPatternNumber(buffer, 384, 256, true), 17);
    // The luma of the last pixel, at byte 196606, lies outside the strip and shows the plain
    // background, which depends on the camera number.
    EXPECT_EQ(buffer[384 * 256 * 2 - 2], capturesim::backgroundLuma(17));
    EXPECT_EQ(buffer[384 * 256 * 2], 0xEE);  // nothing written past the frame

    ASSERT_TRUE(frame(0, d));
    EXPECT_EQ(d.tag, 11);
    EXPECT_EQ(d.phase, 90);
    EXPECT_EQ(readPatternNumber(buffer, 384, 256, true), 18);
    // A camera without signal still takes its turn and delivers a frame, marked by noSignal.
    ASSERT_TRUE(frame(0, d));
    EXPECT_EQ(d.tag, 12);
    EXPECT_NE(d.noSignal, 0);
    ASSERT_TRUE(frame(0, d));
    EXPECT_EQ(d.tag, 10);

    // A luma request: one byte per pixel.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // A new request block replaces the old one without programming the input again. The buffer was
    // refilled because the larger colour frames had overwritten byte 120 * 90 = 10800, which is
    // checked below.
    block = {request(0, 1, 120, 90, false)};
    ASSERT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    ASSERT_TRUE(frame(0, d));
    EXPECT_EQ(d.colour, 0);
    EXPECT_EQ(d.width, 120);
    EXPECT_EQ(d.height, 90);
    EXPECT_EQ(readPatternNumber(buffer, 120, 90, false), 18);
    EXPECT_EQ(buffer[120 * 90], 0xEE);

    // Stopped: no more frames.
    ASSERT_EQ(driver.DDLLDigReq(0, 0, block), 0);
    EXPECT_FALSE(driver.DDLLGetVideoOut(0, d, buffer));
    // An input that was never programmed delivers nothing.
    ASSERT_EQ(driver.DDLLDigReq(1, 1, block), 0);
    EXPECT_FALSE(driver.DDLLGetVideoOut(1, d, buffer));
}

TEST_F(CaptureDriverTest, FurtherOutputsShowTheMainInputsCamerasWithTheirOwnGainAndClock) {
    open(R"(
frameIntervalMs: 0
boards: {bt878: 2}
inputs:
  - {index: 0, switcher: {code: 816}, cameras: 4}
  - {index: 1, gain: 1.5, clockOffsetMs: 25}
)");
    ASSERT_EQ(driver.DDLLDigInit(0, 7, 1, 0, 0, 0), 0);
    // The low part of the third argument names the main input, here 0. The call at the end of this
    // test names 7, which does not exist with two inputs.
    ASSERT_EQ(driver.DDLLDigInit(1, 9, 1 << 8 | 0, 0, 0, 0), 0);
    // "cameras: 4" numbers the cameras from 1, so chip input 2 shows camera 3.
    std::vector<CaptureRequest> block = {request(2, 2, 384, 256, false)};
    ASSERT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    ASSERT_EQ(driver.DDLLDigReq(1, 1, block), 0);

    FrameDescription main{}, further{};
    ASSERT_TRUE(frame(0, main));
    // Copied because the next call to frame() overwrites the shared buffer.
    const std::vector<std::uint8_t> mainFrame(buffer.begin(), buffer.begin() + 384 * 256);
    ASSERT_TRUE(frame(1, further));
    EXPECT_EQ(further.board, 1);
    EXPECT_EQ(readPatternNumber(mainFrame, 384, 256, false), 3);
    EXPECT_EQ(readPatternNumber(buffer, 384, 256, false), 3);
    // The background, far from the strip and the digits, carries the gain.
    const std::size_t corner = 384 * 256 - 1;
    const std::uint8_t background = capturesim::backgroundLuma(3);
    EXPECT_EQ(mainFrame[corner], background);
    EXPECT_EQ(buffer[corner], std::lround(background * 1.5));
    // Ticks times 1000 over ticks per second gives milliseconds; multiplying first keeps a
    // difference of less than a second from being divided down to 0. The main frame is fetched
    // first, so the gap is at least the 25 ms offset, and the wide upper bound allows for a slow
    // machine.
    const auto apart = (further.timestamp - main.timestamp) * 1000 / PerformanceFrequency;
    EXPECT_GE(apart, 25);
    EXPECT_LT(apart, 25 + 2000);

    // A further output needs a main input that exists.
    EXPECT_NE(driver.DDLLDigInit(1, 19, 1 << 8 | 7, 0, 0, 0), 0);
}

TEST_F(CaptureDriverTest, TwFramesLieAlsoInPagesNamedByOffsets) {
    open("frameIntervalMs: 0\nboards: {tw: 1}\n");
    ASSERT_EQ(driver.DDLLDigInit(0, 2, 0, 0, 0, 0), 0);
    std::vector<CaptureRequest> block = {request(0, 0, 120, 256, true)};
    ASSERT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    FrameDescription d{};
    ASSERT_TRUE(frame(0, d));
    std::vector<std::uint8_t> assembled;
    for (const std::uint32_t page : d.pages) {
        // Checked before the copy, as a page reaching past the buffer would send the iterators out
        // of range.
        ASSERT_LE(page + TwPageSize, FrameBufferSize);
        assembled.insert(assembled.end(), buffer.begin() + page,
                         buffer.begin() + page + TwPageSize);
    }
    for (int line = 0; line < 256; ++line) {
        ASSERT_TRUE(std::equal(buffer.begin() + line * 240, buffer.begin() + (line + 1) * 240,
                               assembled.begin() + line * TwLineStride))
            << line;
    }
}

TEST_F(CaptureDriverTest, FramesComeAtTheFrameInterval) {
    open("frameIntervalMs: 200\nboards: {bt878: 1}\n");
    ASSERT_EQ(driver.DDLLDigInit(0, 3, 0, 8, 0, 0), 0);
    std::vector<CaptureRequest> block = {request(0, 0, 64, 64, true)};
    ASSERT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    FrameDescription d{};
    // The first frame is due at once, the second only after 200 ms, so an immediate second call
    // finds nothing and the polling one gets it.
    EXPECT_TRUE(driver.DDLLGetVideoOut(0, d, buffer));
    EXPECT_FALSE(driver.DDLLGetVideoOut(0, d, buffer));
    EXPECT_TRUE(frame(0, d));
}

TEST_F(CaptureDriverTest, ConsoleKeysWatchdogsAndFailingModes) {
    open(R"(
boards: {bt878: 3}
inputs:
  - {index: 0, switcher: {code: 404, console: [0x01, 0x12, 0x0A]}}
  - {index: 1, watchdog: true, failModes: [7]}
)");
    // With both arguments 0 the call takes the next console key, in the scenario's order, and
    // gives 0 once none is left. Otherwise it switches a camera, counted from 0, and 0 means
    // success; switching between two reads loses no key.
    EXPECT_EQ(driver.DDLLBtMessage(0, 0, 0), 0x01);
    EXPECT_EQ(driver.DDLLBtMessage(0, 4, 2), 0);  // camera 5 on output 2
    EXPECT_EQ(driver.DDLLBtMessage(0, 0, 0), 0x12);
    EXPECT_EQ(driver.DDLLBtMessage(0, 0, 0), 0x0A);
    EXPECT_EQ(driver.DDLLBtMessage(0, 0, 0), 0);
    EXPECT_NE(driver.DDLLBtMessage(2, 0, 1), 0);  // no switcher behind input 3

    // Starts at a value that neither call gives, so the 0 from OFF is known to be written. Input 2
    // has no watchdog and is refused.
    std::int32_t value = -5;
    EXPECT_EQ(driver.DDLLI2C_OFF(1, value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(driver.DDLLI2C_ON(1, value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_NE(driver.DDLLI2C_OFF(2, value), 0);

    // Only the mode listed in failModes fails; the same input still takes mode 2.
    EXPECT_NE(driver.DDLLDigInit(1, 7, 0, 4, 0, 0), 0);
    EXPECT_EQ(driver.DDLLDigInit(1, 2, 0, 4, 0, 0), 0);

    const std::uint8_t out[4] = {0, 0, 0, 1};
    std::uint8_t in[4] = {9, 9, 9, 9};
    EXPECT_EQ(driver.DDLLI2C(0, out, in), 0);
    EXPECT_EQ(in[0], 0);
    // Two bytes cannot hold the four-byte answer, so the binding refuses the call itself, with the
    // same code it gives when no library is loaded.
    EXPECT_EQ(driver.DDLLI2C(0, out, std::span(in).first(2)), DriverCallRefused);

    DrvResultBlock result{};
    EXPECT_EQ(driver.DDLLGetResult(0, result), 0);
}

TEST_F(CaptureDriverTest, TheCallLogHoldsTheCallsInOrder) {
    open("frameIntervalMs: 10000\nboards: {bt878: 1}\n");
    driver.DDLLDigInit(0, 2, 0, 4, 0, 0);
    DrvStatusBlock s{};
    driver.DDLLGetStatus(0, s);
    std::vector<CaptureRequest> block = {request(3, 1, 384, 256, true)};
    driver.DDLLDigReq(0, 1, block);
    FrameDescription d{};
    // With an interval of 10 s only the first call gets a frame. The second is logged as "-> 0",
    // and the two identical ones after it are folded into "+2".
    for (int i = 0; i < 4; ++i)
        driver.DDLLGetVideoOut(0, d, buffer);
    driver.DDLLBtMessage(0, 2, 1);
    driver.DDLLClose();
    EXPECT_EQ(lines(log()),
              (std::vector<std::string>{
                  "DDLLInit 1 -> 0",
                  "DDLLOpen -> 0 bt878=1 saa7134=0 tw=0 saa7134nb=0 ip=0",
                  "DDLLDigInit 0 2 0 4 0 0 -> 0",
                  "DDLLGetStatus 0 -> 0 version=691 probe=1 tw=0",
                  "DDLLDigReq 0 1 0 {tag=3 chip=1 384x256 colour=1 multi=0 part=0 sync=0 ip=0 "
                  "levels=216/254/180/0 param=5} -> 0",
                  "DDLLGetVideoOut 0 -> 1 tag=3 384x256 colour=1 signal=1",
                  "DDLLGetVideoOut 0 -> 0",
                  "+2",
                  "DDLLBtMessage 0 2 1 1 -> 1",
                  "DDLLClose -> 0",
              }));
}

TEST_F(CaptureDriverTest, ADamagedScenarioIsRefusedWithItsReason) {
    // The unclosed bracket makes the YAML invalid. The fixture's open() is not used because it
    // expects success.
    std::ofstream(dir.path() / "scenario.yaml") << "boards: {bt878: 3, tw: [\n";
    DrvOpenBlock block{};
    // A count set beforehand shows that the block is cleared even when opening fails.
    block.bt878Inputs = 9;
    EXPECT_NE(driver.DDLLOpen(block), 0);
    EXPECT_EQ(block.bt878Inputs, 0);
    const auto logged = lines(log());
    ASSERT_FALSE(logged.empty());
    // rfind with position 0 can match only at the start, so this checks how the line begins.
    EXPECT_EQ(logged.back().rfind("DDLLOpen -> 2 error=", 0), 0u);
    EXPECT_NE(logged.back().find("scenario.yaml"), std::string::npos);
}

TEST_F(CaptureDriverTest, RequestsThatCannotBeCapturedAreRefused) {
    open("frameIntervalMs: 0\nboards: {bt878: 1}\n");
    ASSERT_EQ(driver.DDLLDigInit(0, 3, 0, 8, 0, 0), 0);
    std::vector<CaptureRequest> block = {request(0, 0, 0, 256, true)};
    EXPECT_NE(driver.DDLLDigReq(0, 1, block), 0);
    // In colour this takes 4000 * 4000 * 2 = 32,000,000 bytes.
    block = {request(0, 0, 4000, 4000, true)};  // larger than the frame buffer
    EXPECT_NE(driver.DDLLDigReq(0, 1, block), 0);
    FrameDescription d{};
    EXPECT_FALSE(driver.DDLLGetVideoOut(0, d, buffer));
    block = {request(0, 0, 384, 256, true)};
    EXPECT_EQ(driver.DDLLDigReq(0, 2, block), DriverCallRefused);  // more than the block holds
    // A frame of 384 * 256 * 2 = 196608 bytes is due at once, but it is not delivered into 1000
    // bytes.
    std::vector<std::uint8_t> small(1000);
    EXPECT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    EXPECT_FALSE(driver.DDLLGetVideoOut(0, d, small));
}

TEST(CaptureDriverBinding, AMissingLibraryOrCallIsAClearErrorAndCallsFailSafely) {
    CaptureDriver driver;
    EXPECT_FALSE(driver.load("/nonexistent/libkolvane.so"));
    EXPECT_NE(driver.error().find("libkolvane.so"), std::string::npos);
    EXPECT_FALSE(driver.isLoaded());
    DrvOpenBlock block;
    // The refused call must still clear the block, or a caller would take the junk for board
    // counts.
    std::memset(&block, 0x55, sizeof block);
    EXPECT_EQ(driver.DDLLOpen(block), DriverCallRefused);
    EXPECT_EQ(block.bt878Inputs, 0);
    FrameDescription d{};
    std::vector<std::uint8_t> buffer(FrameBufferSize);
    EXPECT_FALSE(driver.DDLLGetVideoOut(0, d, buffer));
    std::int32_t value = 0;
    EXPECT_NE(driver.DDLLI2C_OFF(0, value), 0);

    // A library lacking one call is rejected as a whole: the error names that call, and even
    // DDLLInit is refused afterwards.
    EXPECT_FALSE(driver.load(VESK_PARTIAL_DRIVER));
    EXPECT_NE(driver.error().find("DDLLClose"), std::string::npos) << driver.error();
    EXPECT_FALSE(driver.isLoaded());
    EXPECT_EQ(driver.DDLLInit(1), DriverCallRefused);
}

// Why a library did not load is told in Russian with its path.
TEST(CaptureDriverBinding, ALibraryThatDoesNotLoadIsNamedWithTheReason) {
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const fs::path notElf = dir.path() / "libtext.so";
    std::ofstream(notElf) << "not a library";
    fs::create_directory(dir.path() / "libfolder.so");
    struct Case {
        fs::path library;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path() / "libmissing.so",
         "файла \"" + (dir.path() / "libmissing.so").string() + "\" нет"},
        {dir.path() / "libfolder.so",
         "\"" + (dir.path() / "libfolder.so").string() + "\" - это папка, а не файл библиотеки"},
        {notElf, "файл \"" + notElf.string() + "\" не загружается как библиотека"},
    };
    // A new binding for each case, so that the error checked can come only from that load.
    for (const Case& c : cases) {
        CaptureDriver driver;
        EXPECT_FALSE(driver.load(c.library));
        EXPECT_EQ(driver.error().rfind("Библиотека драйвера не загружена: " + c.reason, 0), 0u)
            << driver.error();
        // The loader's own English words must not show in these cases, which the binding explains
        // itself.
        EXPECT_EQ(driver.error().find("No such file"), std::string::npos) << driver.error();
    }
    // A bare name is looked for by the system loader, whose words are kept.
    CaptureDriver driver;
    // Without a slash the name is searched for in the library paths, so there is no single file to
    // report on. The expected text ends at the opening bracket, after which the loader's words
    // follow.
    EXPECT_FALSE(driver.load("libvesk-none.so"));
    EXPECT_EQ(driver.error().rfind("Библиотека драйвера не загружена: библиотека "
                                   "\"libvesk-none.so\" не загружена из путей поиска библиотек (",
                                   0),
              0u)
        << driver.error();
}

TEST(CaptureDriverBinding, TheLibraryLiesBesideTheProgramUnlessNamed) {
    ::unsetenv("VESK_CAPTURE_DRIVER");
    // The variable belongs to the whole process, so it is cleared before this check and again
    // after the next one.
    EXPECT_EQ(captureDriverPath("/opt/vesk"), fs::path("/opt/vesk/libkolvane.so"));
    ::setenv("VESK_CAPTURE_DRIVER", "/tmp/other.so", 1);
    EXPECT_EQ(captureDriverPath("/opt/vesk"), fs::path("/tmp/other.so"));
    ::unsetenv("VESK_CAPTURE_DRIVER");
}

}  // namespace
}  // namespace vesk::testtool

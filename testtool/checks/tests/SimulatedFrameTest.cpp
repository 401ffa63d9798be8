// Whole frames of the simulated driver through the frame check and the conversion, compared
// with the test picture the driver draws; frames whose descriptions lie; counted time stamps.
#include "drivers/capture-sim/TestPattern.h"
#include "testtool/checks/ColourConversion.h"
#include "testtool/checks/tests/SimulatedDriverFixture.h"
#include "testtool/core/CaptureShared.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace vesk::testtool {
namespace {

using capturesim::readPatternNumber;
using capturesim::renderTestPattern;

constexpr int W = 384;
constexpr int H = 256;

// The conversion written out from its definition, independent of the tables in the code.
std::array<std::uint8_t, 4> referencePixel(int y, int u, int v) {
    // The product is cut towards zero: for i = 127 and 1.733 it is -1, where rounding down would
    // give -2. A table built with another rounding would differ by one.
    auto k = [](int i, double factor) { return static_cast<int>(std::trunc((i - 128) * factor)); };
    auto clamp = [](int x) { return static_cast<std::uint8_t>(std::clamp(x, 0, 255)); };
    // The bytes are in bitmap order: blue, green, red and a zero. The sum is limited afterwards: y
    // = 100 and u = 228 give 100 + 173 = 273, stored as 255.
    return {clamp(y + k(u, 1.733)), clamp(y - k(u, 0.335) - k(v, 0.698)), clamp(y + k(v, 1.371)),
            0};
}

class SimulatedFrames : public SimulatedDriverFixture {
protected:
    void SetUp() override {
        SimulatedDriverFixture::SetUp();
        // Input 0 has camera 7 and, as its second camera, number 12 without a signal; input 1 has
        // camera 9. The chip argument of capture() picks among the cameras of an input.
        open(R"(
frameIntervalMs: 0
boards: {bt878: 1, tw: 1}
inputs:
  - {index: 0, cameras: [{number: 7}, {number: 12, signal: false}]}
  - {index: 1, cameras: [{number: 9}]}
)");
    }
    // Starts one request on the input and returns the first frame's check.
    FrameCheck capture(int input, int chip, PixelFormat format) {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The
        // request is made at place 0, and the frame lands in shared.frameBuffer, where the tests
        // also read the raw bytes.
        EXPECT_EQ(driver.DDLLDigInit(input, 3, 0, 8, 0, 0), 0);
        block[0] = videoRequest(0, chip, W, H, format, StandardLevels, 5);
        EXPECT_EQ(driver.DDLLDigReq(input, 1, block), 0);
        EXPECT_TRUE(frame(input, description, shared.frameBuffer.bytes()));
        return checkFrame(description, shared.frameBuffer.bytes(), format);
    }

    CaptureShared shared;
    RequestBlock<4> block{};
    FrameDescription description{};
    const ColourTables tables = buildColourTables();
    // The filler 0xEE makes lines that were not drawn recognisable.
    std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(W * H * 4, 0xEE);
    Rgb32Bitmap bitmap{bits.data(), W, H, W * 4};
};

TEST_F(SimulatedFrames, ColourFrameIsTheConvertedTestPicture) {
    const FrameCheck check = capture(0, 0, PixelFormat::Yuyv);
    ASSERT_TRUE(check.frame) << check.error;
    EXPECT_EQ(check.frame->tag, 0);
    EXPECT_FALSE(check.frame->noSignal);

    std::vector<std::uint8_t> expected(W * H * 2);
    renderTestPattern(expected, W, H, true, {7, 1.0});
    // The raw bytes are compared first, so that a difference found further down belongs to the
    // conversion and not to the driver.
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), shared.frameBuffer.bytes().begin()));
    EXPECT_EQ(readPatternNumber(shared.frameBuffer.bytes(), W, H, true), 7);

    ASSERT_EQ(drawLiveFrame(*check.frame, KindBt878, tables, bitmap), H);
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t group = (static_cast<std::size_t>(y) * W + (x & ~1)) * 2;
            const auto want = referencePixel(expected[group + (x & 1) * 2], expected[group + 1],
                                             expected[group + 3]);
            const std::uint8_t* got = &bits[(static_cast<std::size_t>(y) * W + x) * 4];
            // Each differing pixel is counted, but only the first five are reported one by one.
            if (!std::equal(want.begin(), want.end(), got) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SimulatedFrames, LumaFrameIsGrey) {
    const FrameCheck check = capture(0, 0, PixelFormat::Luma);
    ASSERT_TRUE(check.frame) << check.error;
    std::vector<std::uint8_t> expected(W * H);
    renderTestPattern(expected, W, H, false, {7, 1.0});
    // The luma value goes unchanged into blue, green and red; the fourth byte is 0.
    ASSERT_EQ(drawFrame(*check.frame, tables, bitmap), H);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(bits[4 * i], expected[i]) << i;
        ASSERT_EQ(bits[4 * i + 1], expected[i]) << i;
        ASSERT_EQ(bits[4 * i + 2], expected[i]) << i;
        ASSERT_EQ(bits[4 * i + 3], 0) << i;
    }
}

TEST_F(SimulatedFrames, CameraWithoutSignalIsBlueOnBt878) {
    // Chip input 1 is camera 12, which has no signal. The frame is still valid and only marked,
    // and the drawing then fills the picture with one colour instead of converting it.
    const FrameCheck check = capture(0, 1, PixelFormat::Yuyv);
    ASSERT_TRUE(check.frame) << check.error;
    EXPECT_TRUE(check.frame->noSignal);
    ASSERT_EQ(drawLiveFrame(*check.frame, KindBt878, tables, bitmap), H);
    for (std::size_t i = 0; i < bits.size(); i += 4)
        ASSERT_EQ((std::array<int, 4>{bits[i], bits[i + 1], bits[i + 2], bits[i + 3]}),
                  (std::array<int, 4>{150, 0, 0, 0}))
            << i / 4;
}

// Counted frame times: the n-th frame since a request is stamped n x 40 ms after it (plus the
// input's clock offset), however long after the request and the other input it is polled.
TEST_F(SimulatedDriverFixture, CountedFrameTimesDoNotDependOnWhenAFrameIsPolled) {
    // Only input 1 is listed, with its clock 500 ms ahead; input 0 is left at the defaults.
    open(R"(
frameIntervalMs: 0
countedFrameTimes: true
boards: {bt878: 2}
inputs: [{index: 1, clockOffsetMs: 500}]
)");
    CaptureShared shared;
    RequestBlock<1> block{};
    block[0] = videoRequest(0, 0, W, H, PixelFormat::Luma, StandardLevels, 0);
    std::array<std::int64_t, 2> first{};
    // Both requests are made before the first poll, so input 1 waits about 60 ms or more while
    // input 0 is served. Time stamps taken at polling would show that delay.
    for (int input = 0; input < 2; ++input) {
        ASSERT_EQ(driver.DDLLDigInit(input, 3, 0, 8, 0, 0), 0);
        ASSERT_EQ(driver.DDLLDigReq(input, 1, block), 0);
    }
    FrameDescription d{};
    for (int input = 0; input < 2; ++input) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(frame(input, d, shared.frameBuffer.bytes()));
        first[static_cast<std::size_t>(input)] = d.timestamp;
    }
    constexpr std::int64_t Ms = 1000000;  // time stamps count nanoseconds
    EXPECT_EQ(first[0], 40 * Ms);
    // The first frame at 40 ms plus the clock offset of 500 ms.
    EXPECT_EQ(first[1], 540 * Ms);
    ASSERT_TRUE(frame(0, d, shared.frameBuffer.bytes()));
    EXPECT_EQ(d.timestamp, 80 * Ms);
    // A new request counts from 0 again.
    ASSERT_EQ(driver.DDLLDigReq(0, 1, block), 0);
    ASSERT_TRUE(frame(0, d, shared.frameBuffer.bytes()));
    EXPECT_EQ(d.timestamp, 40 * Ms);
}

TEST_F(SimulatedFrames, TwFrameLinesAndPages) {
    const FrameCheck check = capture(1, 0, PixelFormat::Yuyv);
    ASSERT_TRUE(check.frame) << check.error;
    EXPECT_EQ(readPatternNumber(shared.frameBuffer.bytes(), W, H, true), 9);
    // On this board kind one line less is drawn, so the last bitmap line keeps its filler.
    ASSERT_EQ(drawLiveFrame(*check.frame, KindTw, tables, bitmap), H - 1);
    EXPECT_EQ(bits[(static_cast<std::size_t>(H - 1) * W) * 4], 0xEE);

    std::vector<std::uint8_t> scratch;
    // Reads the same description and buffer a second time, now by pages; line by line it has to
    // give the same picture as the packed reading.
    const FrameCheck paged =
        gatherTwPages(description, shared.frameBuffer.bytes(), PixelFormat::Yuyv, scratch);
    ASSERT_TRUE(paged.frame) << paged.error;
    for (int n = 0; n < H; ++n) {
        const auto a = check.frame->line(n);
        const auto b = paged.frame->line(n);
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << n;
    }
}

// The driver library that lies about its frames.
class LyingDriver : public ::testing::Test {
protected:
    // Neither DDLLInit nor DDLLOpen is called: this library is asked for frames directly and takes
    // the description from VESK_BAD_FRAME.
    void SetUp() override { ASSERT_TRUE(driver.load(VESK_BAD_DRIVER)) << driver.error(); }
    // The variable belongs to the process, so it is removed lest a later test get the same
    // description.
    void TearDown() override {
        ::unsetenv("VESK_BAD_FRAME");
        driver.unload();
    }
    CaptureDriver driver;
    CaptureShared shared;
    FrameDescription description{};
};

TEST_F(LyingDriver, SizesAndOffsetsPastTheBufferAreRefusedWithAMessage) {
    const ColourTables tables = buildColourTables();
    std::vector<std::uint8_t> bits(W * H * 4);
    const Rgb32Bitmap bitmap{bits.data(), W, H, W * 4};
    // Each text gives width, height, format and two page offsets. Two negative sizes have a
    // positive product, and 2147483647 x 2 overflows 32 bits, so checking the product alone is not
    // enough. 3000 x 2001 at two bytes a pixel is 12006000 bytes, and 12000001 x 1 at one byte is
    // 12000001. The last has an unknown format.
    const char* const lies[] = {"100000 100000 1 0 0", "384 -256 1 0 0",  "-1 -1 0 0 0",
                                "2147483647 2 1 0 0",  "3000 2001 1 0 0", "12000001 1 0 0 0",
                                "384 256 9 0 0"};
    for (const char* lie : lies) {
        ::setenv("VESK_BAD_FRAME", lie, 1);
        // The call itself succeeds; only the check of the description can turn the frame down.
        ASSERT_TRUE(driver.DDLLGetVideoOut(0, description, shared.frameBuffer.bytes()));
        const FrameCheck check = checkFrameAsDescribed(description, shared.frameBuffer.bytes());
        EXPECT_FALSE(check.frame) << lie;
        EXPECT_NE(check.error.find("Неверное описание кадра"), std::string::npos) << lie;
    }
    // Pages past the buffer: the paged frame is refused, the packed one is fine.
    ::setenv("VESK_BAD_FRAME", "384 256 1 11999999 0", 1);
    ASSERT_TRUE(driver.DDLLGetVideoOut(0, description, shared.frameBuffer.bytes()));
    std::vector<std::uint8_t> scratch;
    const FrameCheck paged =
        gatherTwPages(description, shared.frameBuffer.bytes(), PixelFormat::Yuyv, scratch);
    EXPECT_FALSE(paged.frame);
    // The message has to name the offending offset.
    EXPECT_NE(paged.error.find("11999999"), std::string::npos) << paged.error;
    // The packed reading does not use the page offsets, so the same description passes here and
    // can be drawn.
    const FrameCheck packed = checkFrameAsDescribed(description, shared.frameBuffer.bytes());
    ASSERT_TRUE(packed.frame);
    EXPECT_EQ(drawLiveFrame(*packed.frame, KindTw, tables, bitmap), H - 1);
}

}  // namespace
}  // namespace vesk::testtool

// Frame descriptions from the driver checked against the buffer before a pixel is read.
#include "testtool/checks/FrameCheck.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <vector>

namespace vesk::testtool {
namespace {

// Made-up descriptions and byte buffers go through the three checks, each of which returns either
// a frame view or an error text. checkFrame takes the pixel format from its caller,
// checkFrameAsDescribed takes it from the description's colour (0 is luma, 1 is YUYV), and
// gatherTwPages puts a frame together from pages scattered over the buffer. The cases sit on both
// sides of each limit and include sizes and offsets that would wrap around in 32 bits. This helper
// leaves the page offsets at 0, so tests of paged frames set them afterwards.
FrameDescription description(std::int32_t width, std::int32_t height, std::uint8_t colour = 1) {
    FrameDescription d{};
    d.width = width;
    d.height = height;
    d.colour = colour;
    return d;
}

struct SizeCase {
    std::int32_t width, height;
    PixelFormat format;
    bool accepted;
};

// A test name can't hold a minus sign, so -384 becomes Minus384. The value is widened before it is
// negated because -INT_MIN does not fit in 32 bits.
std::string sizeName(const SizeCase& c) {
    auto number = [](std::int32_t n) {
        return n < 0 ? "Minus" + std::to_string(-static_cast<std::int64_t>(n)) : std::to_string(n);
    };
    return "W" + number(c.width) + "H" + number(c.height) +
           (c.format == PixelFormat::Luma ? "Luma" : "Yuyv");
}

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << sizeName(c);
}

class FrameSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizes, AcceptOnlyFramesInsideTheBuffer) {
    // Static, so that the 12,000,000 bytes are allocated once for all the cases.
    static const std::vector<std::uint8_t> buffer(FrameBufferSize);
    const SizeCase& c = GetParam();
    // The description says colour 1 even in the luma cases; the format argument decides. That is
    // why 12000000 x 1 passes as luma, though it would need twice the buffer as YUYV.
    const FrameCheck check = checkFrame(description(c.width, c.height), buffer, c.format);
    // This has to stop the test on a mismatch, since the frame is dereferenced below.
    ASSERT_EQ(check.frame.has_value(), c.accepted) << check.error;
    if (c.accepted) {
        EXPECT_TRUE(check.error.empty());
        const FrameView& v = *check.frame;
        EXPECT_EQ(v.lineBytes, static_cast<std::size_t>(c.width) * bytesPerPixel(c.format));
        // The last line counts with its pixels only, not with a whole stride. At 3000 x 2000 and a
        // stride of 6000 that is 1999 * 6000 + 6000, exactly the buffer.
        EXPECT_LE((v.height - 1) * v.stride + v.lineBytes, buffer.size());
        // The last byte of the last line is inside the view.
        EXPECT_EQ(v.line(v.height - 1).size(), v.lineBytes);
    } else {
        // Position 0 means that the text starts with these words and does not merely contain them.
        EXPECT_EQ(check.error.find("Неверное описание кадра: "), 0u) << check.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, FrameSizes,
    ::testing::Values(SizeCase{384, 256, PixelFormat::Yuyv, true},
                      SizeCase{3000, 2000, PixelFormat::Yuyv, true},   // exactly the buffer
                      SizeCase{3000, 2001, PixelFormat::Yuyv, false},  // one line more
                      SizeCase{6000000, 1, PixelFormat::Yuyv, true},
                      SizeCase{6000001, 1, PixelFormat::Yuyv, false},
                      SizeCase{12000000, 1, PixelFormat::Luma, true},
                      SizeCase{12000001, 1, PixelFormat::Luma, false},
                      SizeCase{INT_MAX, INT_MAX, PixelFormat::Yuyv, false},
                      SizeCase{65536, 65536, PixelFormat::Luma, false},  // 2^32: no wrap-around
                      SizeCase{0, 256, PixelFormat::Yuyv, false},
                      SizeCase{384, 0, PixelFormat::Yuyv, false},
                      SizeCase{-384, -256, PixelFormat::Yuyv, false},
                      SizeCase{INT_MIN, 1, PixelFormat::Luma, false}),
    [](const auto& info) { return sizeName(info.param); });

// Each refusal names its cause in a few words, whatever the numbers, so that a status bar
// shows it whole.
TEST(FrameCheck, MessagesNameTheCauseInFewWords) {
    // Small enough to refuse an ordinary size: 20 x 30 in YUYV needs 1200 bytes.
    const std::vector<std::uint8_t> buffer(1000);
    FrameDescription paged = description(384, 256);
    // The ninth page is out of range too, yet the message expected below names page 1 with offset
    // 0: a whole page does not fit in 1000 bytes, and the first bad page is the one reported.
    paged.pages[8] = 4294967295u;
    std::vector<std::uint8_t> scratch;
    const struct {
        std::string error;
        std::string text;
    } cases[] = {
        {checkFrame(description(20, 30), buffer, PixelFormat::Yuyv).error,
         "Неверное описание кадра: 20 x 30 больше буфера кадра"},
        {checkFrame(description(INT_MAX, INT_MAX), buffer, PixelFormat::Yuyv).error,
         "Неверное описание кадра: 2147483647 x 2147483647 больше буфера кадра"},
        {checkFrame(description(INT_MIN, 0), buffer, PixelFormat::Yuyv).error,
         "Неверное описание кадра: размер -2147483648 x 0"},
        {checkFrameAsDescribed(description(2, 2, 255), buffer).error,
         "Неверное описание кадра: неизвестный формат 255"},
        {gatherTwPages(paged, buffer, PixelFormat::Yuyv, scratch).error,
         "Неверное описание кадра: страница 1 (0) за пределами буфера"},
        {foreignTagText(INT_MIN), "Неверная метка кадра: -2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error, c.text);
}

TEST(FrameCheck, FormatAsDescribed) {
    const std::vector<std::uint8_t> buffer(100);
    // 10 x 10 in luma takes exactly the 100 bytes.
    EXPECT_EQ(checkFrameAsDescribed(description(10, 10, 0), buffer).frame->format,
              PixelFormat::Luma);
    EXPECT_FALSE(checkFrameAsDescribed(description(10, 10, 1), buffer).frame);  // 200 bytes
    // 2 x 2 would fit in either format, so only the unknown colour can be the cause of the
    // refusal.
    const FrameCheck unknown = checkFrameAsDescribed(description(2, 2, 7), buffer);
    EXPECT_FALSE(unknown.frame);
    EXPECT_NE(unknown.error.find("формат"), std::string::npos) << unknown.error;
}

// Nine pages placed anywhere in the buffer, in reverse order; every byte tells its place in
// the paged frame.
class TwPages : public ::testing::Test {
protected:
    TwPages() : buffer(FrameBufferSize, 0) {
        d = description(384, 256);
        for (std::size_t p = 0; p < TwPageCount; ++p) {
            // Page 0 gets the highest offset and page 8 the lowest, 5,000,000, so a reader that
            // ignored the page table and ran straight through the buffer would meet the lines in
            // the wrong order.
            d.pages[p] = static_cast<std::uint32_t>(5'000'000 + (TwPageCount - 1 - p) * TwPageSize);
            for (std::size_t i = 0; i < TwPageSize; ++i)
                buffer[d.pages[p] + i] =
                    static_cast<std::uint8_t>((p * TwPageSize + i) / TwLineStride);
        }
    }
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> scratch;
    FrameDescription d{};
};

TEST_F(TwPages, LinesFollowThePagesInOrder) {
    const FrameCheck check = gatherTwPages(d, buffer, PixelFormat::Yuyv, scratch);
    ASSERT_TRUE(check.frame) << check.error;
    const FrameView& v = *check.frame;
    // A line of 384 pixels fills only 768 bytes, but lines stay a full page line apart.
    EXPECT_EQ(v.stride, TwLineStride);
    EXPECT_EQ(v.height, 256);
    for (std::int32_t n : {0, 1, 31, 32, 100, 255}) {
        const auto line = v.line(n);
        EXPECT_EQ(line.front(), static_cast<std::uint8_t>(n)) << n;
        EXPECT_EQ(line.back(), static_cast<std::uint8_t>(n)) << n;
    }
}

TEST_F(TwPages, PagesPastTheBufferAreRefused) {
    // The first offset is one byte too far and the second starts at the buffer's end. The last two
    // would wrap around when a page's 65536 bytes are added in 32 bits: 0xFFFF0001 would end at 1
    // and seem to fit.
    for (std::uint32_t offset : {static_cast<std::uint32_t>(FrameBufferSize - TwPageSize + 1),
                                 static_cast<std::uint32_t>(FrameBufferSize),
                                 std::uint32_t{0xFFFFFFFF}, std::uint32_t{0xFFFF0001}}) {
        d.pages[4] = offset;
        const FrameCheck check = gatherTwPages(d, buffer, PixelFormat::Yuyv, scratch);
        EXPECT_FALSE(check.frame) << offset;
        // Messages count pages from 1, so index 4 is page 5.
        EXPECT_NE(check.error.find("страница 5"), std::string::npos) << check.error;
    }
    // The last offset at which a whole page still fits, so the limit itself is accepted.
    d.pages[4] = static_cast<std::uint32_t>(FrameBufferSize - TwPageSize);
    EXPECT_TRUE(gatherTwPages(d, buffer, PixelFormat::Yuyv, scratch).frame);
}

TEST_F(TwPages, FrameLargerThanThePagesIsClamped) {
    // More than the nine pages hold: 2048 bytes are 1024 YUYV pixels, and 9 * 32 gives 288 lines.
    // The size is cut to that and not refused.
    d.width = 5000;
    d.height = 1000;
    const FrameCheck check = gatherTwPages(d, buffer, PixelFormat::Yuyv, scratch);
    ASSERT_TRUE(check.frame) << check.error;
    EXPECT_EQ(check.frame->width, 1024);
    EXPECT_EQ(check.frame->height, 288);
    // The last line after clamping is as long as a full page line.
    EXPECT_EQ(check.frame->line(287).size(), TwLineStride);
}

}  // namespace
}  // namespace vesk::testtool

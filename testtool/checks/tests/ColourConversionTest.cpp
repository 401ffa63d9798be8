// YUYV and luma pixels into the 32-bit bitmaps of the live views.
#include "testtool/checks/ColourConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vesk::testtool {
namespace {

// The tests feed hand-made pixels to the line converters and to drawLiveFrame and read the result
// back as bitmap bytes. buildColourTables supplies the tables that the YUYV conversions take, so
// its entries are checked first and the expected pixels follow from them. Output buffers start
// filled with 0xEE, which makes a byte that was not written stand out from a converted one. The
// last test takes the plain table path as the reference and holds each vector path that runs, and
// convertYuyvLine itself, to the same bytes.
struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// googletest finds this by argument lookup and prints the three channels in a failure instead of
// raw object bytes.
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "R" << c.red << " G" << c.green << " B" << c.blue;
}

// The bitmap pixel at x: bytes blue, green, red, 0 in memory.
Rgb pixelAt(const std::vector<std::uint8_t>& bits, int x) {
    // The index is not checked against the vector, so bits must hold at least 4 * (x + 1) bytes. A
    // pixel that was never written fails here with 238, the 0xEE fill.
    EXPECT_EQ(bits[4 * x + 3], 0) << "fourth byte of pixel " << x;
    return {bits[4 * x + 2], bits[4 * x + 1], bits[4 * x]};
}

TEST(ColourTables, TruncateTowardZero) {
    const ColourTables t = buildColourTables();
    // a = i - 128 at both ends and next to 0: -1 x 1.733 truncates to -1, not -2.
    EXPECT_EQ(t.KB[0], -221);
    EXPECT_EQ(t.KB[255], 220);
    EXPECT_EQ(t.KB[127], -1);
    EXPECT_EQ(t.KB[128], 0);
    EXPECT_EQ(t.KGU[0], -42);
    EXPECT_EQ(t.KGU[255], 42);
    EXPECT_EQ(t.KGU[127], 0);
    EXPECT_EQ(t.KGV[0], -89);
    EXPECT_EQ(t.KGV[255], 88);
    EXPECT_EQ(t.KR[0], -175);
    EXPECT_EQ(t.KR[255], 174);
    EXPECT_EQ(t.KR[127], -1);
}

struct YuyvCase {
    // Both pixels share U and V and differ only in their luma.
    std::array<std::uint8_t, 4> group;  // Y0 U Y1 V
    Rgb first, second;
};

// The name becomes part of the test's name, so it keeps to letters, digits and underscores, and
// two cases with the same four bytes would clash. The group 100, 255, 0, 0 gives Yuyv_100_255_0_0.
std::string yuyvName(const YuyvCase& c) {
    std::string name = "Yuyv";
    for (const std::uint8_t b : c.group)
        name += "_" + std::to_string(b);
    return name;
}

void PrintTo(const YuyvCase& c, std::ostream* os) {
    *os << yuyvName(c);
}

class YuyvConversion : public ::testing::TestWithParam<YuyvCase> {};

TEST_P(YuyvConversion, GivesTheTablePixels) {
    const ColourTables t = buildColourTables();
    const YuyvCase& c = GetParam();
    // Two pixels of four bytes. The fill is not 0, so pixelAt also proves that the fourth byte was
    // written.
    std::vector<std::uint8_t> bits(8, 0xEE);
    convertYuyvLine(c.group.data(), bits.data(), 2, t);
    EXPECT_EQ(pixelAt(bits, 0), c.first);
    EXPECT_EQ(pixelAt(bits, 1), c.second);
}

// Blue adds KB[U], red adds KR[V], and green subtracts KGU[U] and KGV[V]. For 50, 120, 60, 140 the
// entries are -13, 16, -2 and 8, so the first pixel is blue 50 - 13 = 37, red 50 + 16 = 66 and
// green 50 + 2 - 8 = 44; the second is 10 higher in each channel.
INSTANTIATE_TEST_SUITE_P(Pixels, YuyvConversion,
                         ::testing::Values(
                             // Y=100, U=255, V=0: blue clamped at 255, green 100 - 42 + 89, red
                             // clamped at 0; in memory the bytes are 255, 147, 0, 0.
                             YuyvCase{{100, 255, 0, 0}, {0, 147, 255}, {0, 47, 220}},
                             YuyvCase{{128, 128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
                             // Y=0 with negative entries stays 0; green 0 + 42 + 89.
                             YuyvCase{{0, 0, 0, 0}, {0, 131, 0}, {0, 131, 0}},
                             // Y=255 with positive entries stays 255.
                             YuyvCase{{255, 255, 255, 255}, {255, 125, 255}, {255, 125, 255}},
                             YuyvCase{{255, 0, 255, 0}, {80, 255, 34}, {80, 255, 34}},
                             YuyvCase{{0, 255, 0, 255}, {174, 0, 220}, {174, 0, 220}},
                             YuyvCase{{50, 120, 60, 140}, {66, 44, 37}, {76, 54, 47}},
                             YuyvCase{{10, 127, 11, 127}, {9, 10, 9}, {10, 11, 10}}),
                         [](const auto& info) { return yuyvName(info.param); });

TEST(LumaConversion, GreyOfTheByte) {
    const std::array<std::uint8_t, 3> luma{0, 77, 255};
    std::vector<std::uint8_t> bits(12, 0xEE);
    convertLumaLine(luma.data(), bits.data(), 3);
    EXPECT_EQ(pixelAt(bits, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixelAt(bits, 1), (Rgb{77, 77, 77}));
    EXPECT_EQ(pixelAt(bits, 2), (Rgb{255, 255, 255}));
}

TEST(YuyvConversionLine, OddPixelCountLeavesTheLastPixel) {
    const ColourTables t = buildColourTables();
    // One group holds two pixels, so a third pixel would have to be read from past the end of this
    // array.
    const std::array<std::uint8_t, 4> src{128, 128, 128, 128};
    std::vector<std::uint8_t> bits(12, 0xEE);
    convertYuyvLine(src.data(), bits.data(), 3, t);
    EXPECT_EQ(pixelAt(bits, 1), (Rgb{128, 128, 128}));
    // Byte 8 is the first byte of pixel 2, which must keep its fill.
    EXPECT_EQ(bits[8], 0xEE);
}

// A bitmap with a marker in every byte, so that what drawing leaves alone shows.
struct Bitmap {
    // The cast comes first so that the product is computed in std::size_t and not in int.
    Bitmap(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w) * h * 4, 0xEE) {}
    // The view points into bits, so it holds only while this object lives and the vector is not
    // resized.
    Rgb32Bitmap view() { return {bits.data(), width, height, width * 4}; }
    const std::uint8_t* at(int x, int y) const {
        return &bits[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    // A drawn pixel has 0 as its fourth byte, so it can't be mistaken for the fill.
    bool untouched(int x, int y) const {
        const std::uint8_t* p = at(x, y);
        return p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE && p[3] == 0xEE;
    }
    int width, height;
    std::vector<std::uint8_t> bits;
};

// A YUYV frame of grey 128 whose buffer is exactly as large as the frame.
struct Frame {
    // Two bytes per pixel. With U and V at 128 the colour entries are 0, so each pixel converts to
    // its luma, 128.
    Frame(int w, int h, bool noSignal = false) : bytes(static_cast<std::size_t>(w) * h * 2, 128) {
        FrameDescription d{};
        d.width = w;
        d.height = h;
        d.colour = 1;
        d.noSignal = noSignal ? 1 : 0;
        // The optional is read without a test, so the size must be one that checkFrame accepts; a
        // width or height of 0 would leave it empty.
        view = *checkFrame(d, bytes, PixelFormat::Yuyv).frame;
    }
    std::vector<std::uint8_t> bytes;
    FrameView view;
};

TEST(LiveFrame, TwDrawsOneLineFewer) {
    const ColourTables t = buildColourTables();
    Bitmap bitmap(384, 256);
    Frame frame(384, 256);
    EXPECT_EQ(drawLiveFrame(frame.view, KindTw, t, bitmap.view()), 255);
    EXPECT_EQ(bitmap.at(383, 254)[0], 128);
    EXPECT_TRUE(bitmap.untouched(0, 255));
}

TEST(LiveFrame, Bt878WithoutSignalIsBlueOtherKindsAreConverted) {
    const ColourTables t = buildColourTables();
    Frame frame(384, 256, true);
    Bitmap bt(384, 256);
    // The frame's own pixels would give 128, so the 150 in the blue byte shows that the picture
    // was replaced and not converted.
    EXPECT_EQ(drawLiveFrame(frame.view, KindBt878, t, bt.view()), 256);
    for (int y : {0, 128, 255}) {
        for (int x : {0, 200, 383}) {
            const std::uint8_t* p = bt.at(x, y);
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                      (std::array<int, 4>{150, 0, 0, 0}));
        }
    }
    // The same frame, still marked as without signal, goes through the normal conversion for kind
    // 2.
    Bitmap saa(384, 256);
    EXPECT_EQ(drawLiveFrame(frame.view, 2, t, saa.view()), 256);
    EXPECT_EQ(saa.at(10, 10)[0], 128);
}

TEST(LiveFrame, LargerFrameIsClampedSmallerLeavesTheRest) {
    const ColourTables t = buildColourTables();
    Bitmap large(384, 256);
    Frame big(700, 300);
    // A frame of 700 x 300 is cut to the bitmap's 384 x 256, and the lines returned are those
    // drawn, not those of the frame.
    EXPECT_EQ(drawLiveFrame(big.view, KindBt878, t, large.view()), 256);
    EXPECT_EQ(large.at(383, 255)[1], 128);

    Bitmap small(384, 256);
    Frame little(100, 50);
    EXPECT_EQ(drawLiveFrame(little.view, KindSaa7134Nb, t, small.view()), 50);
    EXPECT_EQ(small.at(99, 49)[2], 128);
    // The first pixel right of the frame and, next, the first one below it: whatever the bitmap
    // held there stays.
    EXPECT_TRUE(small.untouched(100, 0));
    EXPECT_TRUE(small.untouched(0, 50));
}

TEST(LiveFrame, OtherKindsAreNotDrawn) {
    const ColourTables t = buildColourTables();
    Frame frame(384, 256);
    for (int kind : {0, 5, 6}) {
        Bitmap bitmap(384, 256);
        // Nothing drawn is reported as 0 lines.
        EXPECT_EQ(drawLiveFrame(frame.view, kind, t, bitmap.view()), 0);
        EXPECT_TRUE(bitmap.untouched(0, 0));
    }
}

}  // namespace
}  // namespace vesk::testtool

namespace vesk::testtool {
namespace {

// Every vector path against the tables for every U and V, luma at both ends and at random,
// over a long line and over lines of every length up to a few vector runs.
TEST(YuyvConversionLine, EveryPathEqualsTheTablesForEveryValue) {
    const ColourTables t = buildColourTables();
    std::vector<std::uint8_t> src;
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::uint32_t seed = 1;
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            // Unsigned arithmetic wraps around by definition, which this generator relies on.
            seed = seed * 1103515245 + 12345;
            // Neighbouring groups take 0, 255 and a random luma in turn, so both clamping ends and
            // the middle occur close together within a vector run.
            const int pick = (u + v) % 3;
            const auto y0 = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : seed >> 24);
            const auto y1 = static_cast<std::uint8_t>(seed >> 16);
            src.insert(src.end(),
                       {y0, static_cast<std::uint8_t>(u), y1, static_cast<std::uint8_t>(v)});
        }
    }
    // The 65536 groups of four bytes make 131072 pixels: two source bytes each, four in the
    // output, hence buffers of twice the source size.
    const auto pixels = static_cast<std::int32_t>(src.size() / 2);
    std::vector<std::uint8_t> byTables(src.size() * 2, 0xEE);
    ASSERT_TRUE(
        convertYuyvLineUsing(ConversionPath::Tables, src.data(), byTables.data(), pixels, t));

    int paths = 0;
    for (ConversionPath path :
         {ConversionPath::Vector128, ConversionPath::Vector256, ConversionPath::Vector512}) {
        std::vector<std::uint8_t> fast(src.size() * 2, 0xEE);
        // A path that returns false is skipped and not failed, so the test can pass with no vector
        // path compared; the count recorded at the end tells how many were.
        if (!convertYuyvLineUsing(path, src.data(), fast.data(), pixels, t))
            continue;
        ++paths;
        ASSERT_EQ(fast, byTables) << static_cast<int>(path);
        // Short lines exercise the remainder after the whole vector runs, and odd lengths must
        // leave the last pixel's fill just as the tables do.
        for (std::int32_t n = 1; n <= 80; ++n) {
            std::vector<std::uint8_t> a(4 * static_cast<std::size_t>(n), 0xEE);
            std::vector<std::uint8_t> b(a);
            // The offset must be a multiple of 4 to start on a group. Group 1000 has U = 3 and V =
            // 232, and 80 pixels run on into U = 4.
            ASSERT_TRUE(convertYuyvLineUsing(path, src.data() + 4000, a.data(), n, t));
            ASSERT_TRUE(
                convertYuyvLineUsing(ConversionPath::Tables, src.data() + 4000, b.data(), n, t));
            ASSERT_EQ(a, b) << static_cast<int>(path) << " " << n;
        }
    }
    std::vector<std::uint8_t> chosen(src.size() * 2, 0xEE);
    // The entry that takes no path must give the same bytes as the tables, whichever way it
    // converts.
    convertYuyvLine(src.data(), chosen.data(), pixels, t);
    EXPECT_EQ(chosen, byTables);
    RecordProperty("vector paths", paths);
}

}  // namespace
}  // namespace vesk::testtool

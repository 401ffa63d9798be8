// Frames per second of the live views' colour conversion: a 768 x 576 YUYV frame into a
// 32-bit bitmap through the colour tables, line by line as the forms draw it.
//
// Measured in the same run, in turns:
//   - the conversion as the forms draw it (drawFrame: the fastest path the processor has),
//     and each path on its own: through the tables one pixel pair at a time, and 8, 16 or 32
//     pixels at a time in the vector units (SSE2, AVX2, AVX-512BW) where the processor has
//     them;
//   - the limit: memcpy of the same YUYV frame (884,736 bytes), and memcpy of as many bytes
//     as the bitmap holds (1,769,472), the least a conversion has to write.
// Rates are the median of the rounds with the spread (lowest .. highest); ratios are the
// median of each round's own ratio.
#include "testtool/checks/ColourConversion.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk::testtool;

constexpr int Width = 768;
constexpr int Height = 576;
constexpr int Rounds = 11;
constexpr auto RoundTime = std::chrono::milliseconds(300);

volatile std::uint8_t g_sink;

// Frames per second of `work`, run for about RoundTime.
template <class Work>
double rate(Work&& work) {
    long frames = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 16; ++i)
            work();
        frames += 16;
        now = Clock::now();
    } while (now - start < RoundTime);
    return static_cast<double>(frames) / std::chrono::duration<double>(now - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* label, const std::vector<double>& v, const char* unit) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-34s %10.2f %s  (spread %.2f .. %.2f)\n", label, median(v), unit, *lo, *hi);
}

}  // namespace

int main() {
    // A frame of random bytes: every table entry and both clamping ends get used.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(Width) * Height * 2);
    std::mt19937 random(12345);
    for (auto& b : frame)
        b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> copy(frame.size());
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(Width) * Height * 4);
    std::vector<std::uint8_t> bitsSource(bits.size(), 1);

    FrameDescription d{};
    d.width = Width;
    d.height = Height;
    d.colour = 1;
    const FrameView view = *checkFrame(d, frame, PixelFormat::Yuyv).frame;
    const ColourTables tables = buildColourTables();
    const Rgb32Bitmap bitmap{bits.data(), Width, Height, Width * 4};

    auto convert = [&] {
        drawFrame(view, tables, bitmap);
        g_sink = bits[bits.size() / 2];
    };
    auto convertUsing = [&](ConversionPath path) {
        return [&, path] {
            for (int y = 0; y < Height; ++y)
                convertYuyvLineUsing(path, view.line(y).data(), bitmap.line(y), Width, tables);
            g_sink = bits[bits.size() / 2];
        };
    };
    auto copyFrame = [&] {
        std::memcpy(copy.data(), frame.data(), frame.size());
        g_sink = copy[copy.size() / 2];
    };
    auto copyBitmap = [&] {
        std::memcpy(bits.data(), bitsSource.data(), bits.size());
        g_sink = bits[bits.size() / 2];
    };

    struct Path {
        const char* name;
        ConversionPath path;
        std::vector<double> rates;
    };
    std::vector<Path> paths;
    for (auto [name, path] : {std::pair{"  by the tables", ConversionPath::Tables},
                              std::pair{"  SSE2, 8 pixels", ConversionPath::Vector128},
                              std::pair{"  AVX2, 16 pixels", ConversionPath::Vector256},
                              std::pair{"  AVX-512BW, 32 pixels", ConversionPath::Vector512}}) {
        if (convertYuyvLineUsing(path, frame.data(), bits.data(), 2, tables))
            paths.push_back({name, path, {}});
    }

    std::vector<double> conversion, frameCopy, bitmapCopy, vsFrame, vsBitmap;
    for (int r = 0; r < Rounds; ++r) {
        const double c = rate(convert);
        const double f = rate(copyFrame);
        const double b = rate(copyBitmap);
        conversion.push_back(c);
        frameCopy.push_back(f);
        bitmapCopy.push_back(b);
        vsFrame.push_back(f / c);
        vsBitmap.push_back(b / c);
        for (Path& p : paths)
            p.rates.push_back(rate(convertUsing(p.path)));
    }

    std::printf("YUYV -> RGB32, %d x %d frames, %d rounds of %lld ms each, taken in turns\n", Width,
                Height, Rounds, static_cast<long long>(RoundTime.count()));
    report("conversion as the forms draw", conversion, "frames/s");
    report("memcpy of the YUYV frame", frameCopy, "frames/s");
    report("memcpy of the bitmap's bytes", bitmapCopy, "frames/s");
    report("conversion time / frame memcpy", vsFrame, "x");
    report("conversion time / bitmap memcpy", vsBitmap, "x");
    std::printf("  each path:\n");
    for (const Path& p : paths)
        report(p.name, p.rates, "frames/s");
    return 0;
}

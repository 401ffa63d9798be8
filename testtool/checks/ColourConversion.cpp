/*
 * Converts captured YUYV or luma frames into lines of a 32-bit bitmap. drawLiveFrame and drawFrame
 * settle how many lines are drawn and whether they turn blue; both then use drawLines, which picks
 * a converter for each line. YUYV lines take the widest vector path available, and the pixels left
 * over go through the lookup tables. The vector code computes the table entries in fixed point,
 * and a compile-time check ties both to the same factors, so with tables from buildColourTables
 * the choice of path changes the speed but not the picture.
 */
#include "testtool/checks/ColourConversion.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk::testtool {

namespace {

// Luma plus a colour offset can leave the byte range on either side, for example 100 - 221 or 255
// + 220. Without the clamp, the extra bits would spill into the neighbouring colours in
// storePixel.
inline std::uint32_t clampByte(std::int32_t v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void storePixel(std::uint8_t* dst, std::uint32_t blue, std::uint32_t green,
                       std::uint32_t red) {
    const std::uint32_t word = blue | (green << 8) | (red << 16);
    // memcpy lets the destination have any alignment.
    std::memcpy(dst, &word, sizeof word);  // bytes blue, green, red, 0 on this platform
}

// Lines [0, lines) of the frame into the bitmap, each clamped to its width.
std::int32_t drawLines(const FrameView& frame, std::int32_t lines, const ColourTables& tables,
                       const Rgb32Bitmap& bitmap, bool blue) {
    // A negative count, such as a height of 0 less one line, becomes 0, and lines beyond the
    // bitmap are dropped.
    lines = std::clamp(lines, 0, bitmap.height);
    const std::int32_t pixels = std::min(frame.width, bitmap.width);
    for (std::int32_t y = 0; y < lines; ++y) {
        std::uint8_t* dst = bitmap.line(y);
        // The blue fill is tested first, so the frame's pixel data is not read when there is no
        // signal.
        if (blue)
            fillLine(dst, pixels, NoSignalBlue, 0, 0);
        else if (frame.format == PixelFormat::Yuyv)
            convertYuyvLine(frame.line(y).data(), dst, pixels, tables);
        else
            convertLumaLine(frame.line(y).data(), dst, pixels);
    }
    return lines;
}

}  // namespace

ColourTables buildColourTables() {
    ColourTables t;
    for (int i = 0; i < 256; ++i) {
        // Chroma bytes are centred on 128, so a grey pixel has a = 0 and all four offsets are 0.
        const double a = i - 128;
        // The conversion to int truncates toward zero.
        t.KB[i] = static_cast<std::int32_t>(a * 1.733);
        t.KGU[i] = static_cast<std::int32_t>(a * 0.335);
        t.KGV[i] = static_cast<std::int32_t>(a * 0.698);
        t.KR[i] = static_cast<std::int32_t>(a * 1.371);
    }
    return t;
}

namespace {

// Pixel pairs [from, pixels) one at a time through the tables.
void convertYuyvPairs(const std::uint8_t* src, std::uint8_t* dst, std::int32_t from,
                      std::int32_t pixels, const ColourTables& tables) {
    // The starting pixel must be even, because a U and V pair is shared by two pixels. The vector
    // paths stop at multiples of 8, 16 or 32, which satisfies this.
    src += 2 * static_cast<std::size_t>(from);
    dst += 4 * static_cast<std::size_t>(from);
    // Each round reads 4 bytes and writes two pixels; the condition keeps it to whole pairs, so
    // the last pixel of an odd count is not written.
    for (std::int32_t x = from; x + 1 < pixels; x += 2, src += 4, dst += 8) {
        const std::int32_t y0 = src[0];
        const std::int32_t u = src[1];
        const std::int32_t y1 = src[2];
        const std::int32_t v = src[3];
        const std::int32_t b = tables.KB[u];
        // The green offsets are positive for high chroma and are subtracted below, unlike those of
        // blue and red. For Y 100, U 0, V 128 the offsets are b = -221, g = -42 and r = 0, which
        // gives blue 0, green 142 and red 100.
        const std::int32_t g = tables.KGU[u] + tables.KGV[v];
        const std::int32_t r = tables.KR[v];
        storePixel(dst, clampByte(y0 + b), clampByte(y0 - g), clampByte(y0 + r));
        storePixel(dst + 4, clampByte(y1 + b), clampByte(y1 - g), clampByte(y1 + r));
    }
}

// The vector paths compute the table entries in 16-bit fixed point. With a = i - 128 and a
// factor k = n + f (n its integer part, 0 <= f < 1), trunc(a x k) = n x a + trunc(a x f),
// and trunc(a x f) = floor(2a x F / 65536) + (1 when a < 0), F = f in 1/32768 (the high
// half of a 16-bit product is that floor). The check below proves it for every entry.
constexpr std::int16_t FixedB = 24019;   // 0.733: KB = a + trunc(a x 0.733)
// Only the fraction is stored, because 1.371 in units of 1/32768 would be about 44925 and not fit
// a signed 16-bit word.
constexpr std::int16_t FixedR = 12157;   // 0.371: KR = a + trunc(a x 0.371)
// Both green factors are below 1, so their products are used without adding a.
constexpr std::int16_t FixedGU = 10977;  // 0.335
constexpr std::int16_t FixedGV = 22872;  // 0.698

// For a = -128 and FixedB the product is -6148864, its floor -94 and the result -93. Adding a
// gives -221, the same as KB[0].
constexpr std::int32_t fixedTrunc(std::int32_t a, std::int32_t fixed) {
    const std::int32_t product = 2 * a * fixed;
    // The arithmetic shift of the product's high half floors.
    const std::int32_t floor = product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
    return floor + (a < 0 ? 1 : 0);
}

// The factors are written out here a second time, so a change in buildColourTables has to be
// repeated here and in the fixed-point constants. The extra 1 for negative a would be wrong where
// a product divides evenly; checking all 256 values shows that this does not occur.
constexpr bool fixedPointMatchesTables() {
    for (std::int32_t a = -128; a < 128; ++a) {
        if (a + fixedTrunc(a, FixedB) != static_cast<std::int32_t>(a * 1.733) ||
            a + fixedTrunc(a, FixedR) != static_cast<std::int32_t>(a * 1.371) ||
            fixedTrunc(a, FixedGU) != static_cast<std::int32_t>(a * 0.335) ||
            fixedTrunc(a, FixedGV) != static_cast<std::int32_t>(a * 0.698))
            return false;
    }
    return true;
}
// A factor that breaks the agreement stops the build instead of giving vector and table pixels
// different colours.
static_assert(fixedPointMatchesTables());

#if defined(__SSE2__)
// Eight pixels at a time.
std::int32_t convertYuyv128(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i half = _mm_set1_epi16(128);
    // The factors alternate in the order of the chroma words: U words meet the blue factor, V
    // words the red one.
    const __m128i fixedBR =
        _mm_setr_epi16(FixedB, FixedR, FixedB, FixedR, FixedB, FixedR, FixedB, FixedR);
    const __m128i fixedG =
        _mm_setr_epi16(FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV);
    std::int32_t x = 0;
    // Only full blocks of 8 are converted. The return value tells the caller where the remaining
    // pixels begin, so nothing is read or written past the line.
    for (; x + 8 <= pixels; x += 8, src += 16, dst += 32) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i y = _mm_and_si128(in, lowBytes);                 // Y0..Y7
        const __m128i a = _mm_sub_epi16(_mm_srli_epi16(in, 8), half);  // U0 V0 U1 V1 ..., less 128
        // The factors are in units of 1/32768 but the high half of a product divides by 65536, so
        // a is doubled first. Its range of -256..254 easily fits 16 bits.
        const __m128i a2 = _mm_add_epi16(a, a);
        // Subtracting this mask adds 1 where a is negative, which turns the floor into truncation
        // toward zero.
        const __m128i negative = _mm_srai_epi16(a, 15);  // -1 where a < 0
        // KB[U] KR[V] and KGU[U] KGV[V] of each pixel pair.
        const __m128i br = _mm_add_epi16(a, _mm_sub_epi16(_mm_mulhi_epi16(a2, fixedBR), negative));
        const __m128i guv = _mm_sub_epi16(_mm_mulhi_epi16(a2, fixedG), negative);
        // Each pair's values for both of its pixels.
        const __m128i kb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, _MM_SHUFFLE(2, 2, 0, 0)),
                                               _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i kr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, _MM_SHUFFLE(3, 3, 1, 1)),
                                               _MM_SHUFFLE(3, 3, 1, 1));
        // Adding the pair with its words swapped puts the sum KGU + KGV into both words.
        const __m128i kg = _mm_add_epi16(
            guv, _mm_shufflehi_epi16(_mm_shufflelo_epi16(guv, _MM_SHUFFLE(2, 3, 0, 1)),
                                     _MM_SHUFFLE(2, 3, 0, 1)));
        // Packing with unsigned saturation is the clamp to 0..255.
        const __m128i bg = _mm_packus_epi16(_mm_add_epi16(y, kb), _mm_sub_epi16(y, kg));
        const __m128i r = _mm_packus_epi16(_mm_add_epi16(y, kr), zero);
        // After packing, bytes 0..7 are blue and 8..15 green. Shifting by 8 and interleaving gives
        // B0 G0 B1 G1 and so on.
        const __m128i bgPixels = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
        const __m128i rPixels = _mm_unpacklo_epi8(r, zero);
        // Interleaving the blue-green words with the red-zero words gives B G R 0 per pixel, the
        // layout storePixel writes: pixels 0..3 here, 4..7 in the next store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bgPixels, rPixels));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                         _mm_unpackhi_epi16(bgPixels, rPixels));
    }
    return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_HAVE_AVX2_PATH 1
// Sixteen pixels at a time, where the processor has AVX2 (chosen at run time).
__attribute__((target("avx2"))) std::int32_t convertYuyv256(const std::uint8_t* src,
                                                            std::uint8_t* dst,
                                                            std::int32_t pixels) {
    // The target attribute allows AVX2 instructions in this function even if the rest of the build
    // does without them. Calling it on a processor that lacks them would fault, so haveAvx2 must
    // be asked first.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i fixedBR =
        _mm256_setr_epi16(FixedB, FixedR, FixedB, FixedR, FixedB, FixedR, FixedB, FixedR, FixedB,
                          FixedR, FixedB, FixedR, FixedB, FixedR, FixedB, FixedR);
    const __m256i fixedG =
        _mm256_setr_epi16(FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV,
                          FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV, FixedGU, FixedGV);
    // Byte shuffles within each 128-bit lane: the first, the second word of each pair twice,
    // and the words of each pair swapped.
    const __m256i firstWord = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                               0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i secondWord =
        _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                         6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m256i swapWords =
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                         5, 10, 11, 8, 9, 14, 15, 12, 13);
    std::int32_t x = 0;
    for (; x + 16 <= pixels; x += 16, src += 32, dst += 64) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i y = _mm256_and_si256(in, lowBytes);
        const __m256i a = _mm256_sub_epi16(_mm256_srli_epi16(in, 8), half);
        const __m256i a2 = _mm256_add_epi16(a, a);
        const __m256i negative = _mm256_srai_epi16(a, 15);
        const __m256i br =
            _mm256_add_epi16(a, _mm256_sub_epi16(_mm256_mulhi_epi16(a2, fixedBR), negative));
        const __m256i guv = _mm256_sub_epi16(_mm256_mulhi_epi16(a2, fixedG), negative);
        // One byte shuffle replaces the two word shuffles of the 128-bit path, as it covers both
        // halves of a lane.
        const __m256i kb = _mm256_shuffle_epi8(br, firstWord);
        const __m256i kr = _mm256_shuffle_epi8(br, secondWord);
        const __m256i kg = _mm256_add_epi16(guv, _mm256_shuffle_epi8(guv, swapWords));
        const __m256i bg = _mm256_packus_epi16(_mm256_add_epi16(y, kb), _mm256_sub_epi16(y, kg));
        const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(y, kr), zero);
        const __m256i bgPixels = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        const __m256i rPixels = _mm256_unpacklo_epi8(r, zero);
        // Each 128-bit lane holds its own eight pixels: 0..3 and 4..7 of the lane.
        const __m256i low = _mm256_unpacklo_epi16(bgPixels, rPixels);
        const __m256i high = _mm256_unpackhi_epi16(bgPixels, rPixels);
        // Unpacking works inside each lane, so `low` holds pixels 0..3 and 8..11 and `high` holds
        // 4..7 and 12..15. Selector 0x20 joins the two lower lanes into pixels 0..7, and 0x31 the
        // upper lanes into 8..15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    return x;
}

// Thirty-two pixels at a time, where the processor has AVX-512BW (chosen at run time); the
// same steps as above in four 128-bit lanes.
__attribute__((target("avx512f,avx512bw"))) std::int32_t convertYuyv512(const std::uint8_t* src,
                                                                        std::uint8_t* dst,
                                                                        std::int32_t pixels) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i half = _mm512_set1_epi16(128);
    // Each 32-bit element holds one pair of factors. The low word meets the U word, so blue sits
    // there and red in the upper half.
    const __m512i fixedBR = _mm512_set1_epi32((std::int32_t{FixedR} << 16) | FixedB);
    const __m512i fixedG = _mm512_set1_epi32((std::int32_t{FixedGV} << 16) | FixedGU);
    // The byte shuffles of the AVX2 path, repeated in every lane.
    const __m512i firstWord = _mm512_setr4_epi32(0x01000100, 0x05040504, 0x09080908, 0x0D0C0D0C);
    const __m512i secondWord = _mm512_setr4_epi32(0x03020302, 0x07060706, 0x0B0A0B0A, 0x0F0E0F0E);
    const __m512i swapWords = _mm512_setr4_epi32(0x01000302, 0x05040706, 0x09080B0A, 0x0D0C0F0E);
    // Lane k holds pixels 8k..8k+3 in `low` and 8k+4..8k+7 in `high`.
    const __m512i firstHalf = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i secondHalf = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    std::int32_t x = 0;
    for (; x + 32 <= pixels; x += 32, src += 64, dst += 128) {
        const __m512i in = _mm512_loadu_si512(src);
        const __m512i y = _mm512_and_si512(in, lowBytes);
        const __m512i a = _mm512_sub_epi16(_mm512_srli_epi16(in, 8), half);
        const __m512i a2 = _mm512_add_epi16(a, a);
        const __m512i negative = _mm512_srai_epi16(a, 15);
        const __m512i br =
            _mm512_add_epi16(a, _mm512_sub_epi16(_mm512_mulhi_epi16(a2, fixedBR), negative));
        const __m512i guv = _mm512_sub_epi16(_mm512_mulhi_epi16(a2, fixedG), negative);
        const __m512i kb = _mm512_shuffle_epi8(br, firstWord);
        const __m512i kr = _mm512_shuffle_epi8(br, secondWord);
        const __m512i kg = _mm512_add_epi16(guv, _mm512_shuffle_epi8(guv, swapWords));
        const __m512i bg = _mm512_packus_epi16(_mm512_add_epi16(y, kb), _mm512_sub_epi16(y, kg));
        const __m512i r = _mm512_packus_epi16(_mm512_add_epi16(y, kr), zero);
        const __m512i bgPixels = _mm512_unpacklo_epi8(bg, _mm512_bsrli_epi128(bg, 8));
        const __m512i rPixels = _mm512_unpacklo_epi8(r, zero);
        const __m512i low = _mm512_unpacklo_epi16(bgPixels, rPixels);
        const __m512i high = _mm512_unpackhi_epi16(bgPixels, rPixels);
        _mm512_storeu_si512(dst, _mm512_permutex2var_epi64(low, firstHalf, high));
        _mm512_storeu_si512(dst + 64, _mm512_permutex2var_epi64(low, secondHalf, high));
    }
    return x;
}

bool haveAvx512() {
    // Both features are needed: the 16-bit arithmetic and byte shuffles belong to AVX-512BW, the
    // rest to AVX-512F. The static keeps the answer, so the processor is asked once and not for
    // every line.
    static const bool have =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

// Returns false before anything is written when the path is not available, so the caller can
// simply try another one. Otherwise the whole line is converted by the chosen path and the table
// loop together.
bool convertYuyvLineUsing(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst,
                          std::int32_t pixels, const ColourTables& tables) {
    std::int32_t done = 0;
    switch (path) {
        // With `done` left at 0, the table loop below converts the entire line.
        case ConversionPath::Tables:
            break;
        case ConversionPath::Vector128:
#if defined(__SSE2__)
            done = convertYuyv128(src, dst, pixels);
            break;
#else
            return false;
#endif
        case ConversionPath::Vector256:
#if defined(VESK_HAVE_AVX2_PATH)
            if (!haveAvx2())
                return false;
            done = convertYuyv256(src, dst, pixels);
            break;
#else
            return false;
#endif
        case ConversionPath::Vector512:
#if defined(VESK_HAVE_AVX2_PATH)
            if (!haveAvx512())
                return false;
            done = convertYuyv512(src, dst, pixels);
            break;
#else
            return false;
#endif
    }
    // Finishes what the vector path left over: of 100 pixels the 256-bit path converts 96 and this
    // loop the last 4. When nothing is left, it does nothing.
    convertYuyvPairs(src, dst, done, pixels, tables);
    return true;
}

void convertYuyvLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels,
                     const ColourTables& tables) {
    // The chain stops at the first path that returns true, going from the widest to the narrowest.
    // The table path is available in every build, so its result needs no check.
    if (!convertYuyvLineUsing(ConversionPath::Vector512, src, dst, pixels, tables) &&
        !convertYuyvLineUsing(ConversionPath::Vector256, src, dst, pixels, tables) &&
        !convertYuyvLineUsing(ConversionPath::Vector128, src, dst, pixels, tables))
        convertYuyvLineUsing(ConversionPath::Tables, src, dst, pixels, tables);
}

void convertLumaLine(const std::uint8_t* src, std::uint8_t* dst, std::int32_t pixels) {
    // Equal values for blue, green and red give a grey pixel, without use of the colour tables.
    for (std::int32_t x = 0; x < pixels; ++x, dst += 4)
        storePixel(dst, src[x], src[x], src[x]);
}

void fillLine(std::uint8_t* dst, std::int32_t pixels, std::uint8_t blue, std::uint8_t green,
              std::uint8_t red) {
    for (std::int32_t x = 0; x < pixels; ++x, dst += 4)
        storePixel(dst, blue, green, red);
}

std::int32_t drawLiveFrame(const FrameView& frame, std::int32_t kind, const ColourTables& tables,
                           const Rgb32Bitmap& bitmap) {
    // The range test relies on the numeric order of the kind constants; a kind outside it draws
    // nothing and reports 0 lines.
    if (kind < KindBt878 || kind > KindSaa7134Nb)
        return 0;
    // For KindTw the frame's last line is left out, so the bitmap line in its place keeps its old
    // content.
    const std::int32_t lines = kind == KindTw ? frame.height - 1 : frame.height;
    // Blue replaces the picture only for KindBt878; with the other kinds a frame without signal is
    // drawn as it came.
    return drawLines(frame, lines, tables, bitmap, kind == KindBt878 && frame.noSignal);
}

std::int32_t drawFrame(const FrameView& frame, const ColourTables& tables,
                       const Rgb32Bitmap& bitmap) {
    // Unlike the live view, this draws the full height and shows the frame's own pixels even when
    // it is marked as having no signal.
    return drawLines(frame, frame.height, tables, bitmap, false);
}

}  // namespace vesk::testtool

/*
 * Turns the launcher's switcher choice into a set-up plan, and the frames measured by that plan
 * into coefficient bytes and status texts. The functions keep no state between calls.
 * planChannelSetup comes first, since its output count and board links steer the rest. storeFrame
 * then makes packed luma copies, matchFrames picks one frame per output taken at nearly the same
 * time, and calculateCoeff compares their brightness with output 0.
 */
#include "testtool/checks/ChannelSetup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk::testtool {

namespace {

// The gaps are uneven, so shorter rulers are cut from this text to keep their numbers in the same
// columns.
constexpr std::string_view FullRuler =
    "    1      3      5      7        9     11    13    15       17    19    21    23       25"
    "    27    29    31 ";

// The ruler up to and including the odd channel number `last` (1..31).
std::string rulerUpTo(std::int32_t last) {
    const std::string number = std::to_string(last);
    // Each number stands once, after blanks; find its place followed by a blank or the end.
    std::size_t at = 0;
    while ((at = FullRuler.find(number, at)) != std::string_view::npos) {
        // Blanks on both sides keep a digit inside a longer number from counting, such as the 3 in
        // 13.
        const bool startsHere = at > 0 && FullRuler[at - 1] == ' ';
        const std::size_t end = at + number.size();
        if (startsHere && (end == FullRuler.size() || FullRuler[end] == ' '))
            return std::string(FullRuler.substr(0, end));
        at = end;
    }
    // Reached for a number the ruler lacks, such as an even one.
    return std::string(FullRuler);
}

}  // namespace

std::optional<SetupPlan> planChannelSetup(const TEquipConfig& config, const TestParams& params) {
    SetupPlan p;
    p.switcherIndex = params.TestSwitcher - 1;
    if (p.switcherIndex < 0 || p.switcherIndex >= SwitcherCount)
        return std::nullopt;
    const SwitcherEntry& sw = config.Kms[static_cast<std::size_t>(p.switcherIndex)];
    p.port = sw.port;
    // The selector packs both values into one byte: 0x24 is switcher number 2 of kind 4.
    p.number = (params.TestSelector >> 4) & 0xF;
    p.kind = params.TestSelector & 0xF;

    // Input numbers are 1-based. Without a valid main input there is no plan, because every ratio
    // is taken against output 0.
    const std::int32_t main = params.setupLinks.outputInput[0];
    if (main < 1 || main > InputCountMax)
        return std::nullopt;
    std::int32_t count = 0;
    switch (p.kind) {
        case 4:
            // The remainder of the type is the channel count: type 416 gives 16.
            count = sw.type % 400;
            p.firstMode = 6;
            p.furtherMode = 8;
            p.outputsLookedAt = 4;
            break;
        case 3: {
            p.firstMode = 11;
            p.furtherMode = 12;
            p.outputsLookedAt = 2;
            // Channel c samples the e[2] of the c-th row that matches the main input, so table
            // order sets channel order and the number of matches becomes the count.
            for (const ChannelEntry& e : config.Channels) {
                if (e[0] == main && e[6] == 6)
                    p.cameraList[static_cast<std::size_t>(count++)] = e[2];
            }
            break;
        }
        case 2:
            count = sw.type % 200;
            p.firstMode = 7;
            p.furtherMode = 9;
            p.outputsLookedAt = 2;
            break;
        case 8:
            count = sw.type % 800;
            p.firstMode = 7;
            p.furtherMode = 9;
            p.outputsLookedAt = 4;
            break;
        case 9:
            count = sw.type % 900;
            // A remainder of 25 is taken as 24, one of the two counts for which rulerText has a
            // ruler of this kind.
            if (count == 25)
                count = 24;
            p.firstMode = 17;
            p.furtherMode = 19;
            p.outputsLookedAt = 4;
            break;
        default:
            return std::nullopt;
    }
    // A negative remainder ends as 0 channels, a count of 40 as 32.
    p.channelCount = std::clamp(count, 0, SetupChannelMax);

    for (std::int32_t o = 0; o < p.outputsLookedAt; ++o) {
        const std::int32_t input = params.setupLinks.outputInput[static_cast<std::size_t>(o)];
        // A further output without a valid input does not spoil the plan: its board stays -1 and
        // linked() is false for it.
        if (input < 1 || input > InputCountMax)
            continue;
        p.boards[static_cast<std::size_t>(o)] = input - 1;
        if (o == 0)
            continue;
        const std::int32_t link = config.Bls[static_cast<std::size_t>(input - 1)].link;
        // The last decimal digit of the link names the output; a digit outside 1..4 is replaced by
        // the output's own 1-based number. With link 23 and main input 5 the parameter becomes (2
        // << 8) | 4 = 0x204.
        std::int32_t digit = link % 10;
        if (digit < 1 || digit > 4)
            digit = o + 1;
        p.furtherParam[static_cast<std::size_t>(o)] = ((digit - 1) << 8) | (main - 1);
    }
    return p;
}

std::optional<std::string> rulerText(std::int32_t kind, std::int32_t count) {
    switch (kind) {
        case 4:
            return std::string(FullRuler);
        case 3: {
            if (count < 1)
                return std::nullopt;
            if (count > 30)
                return std::string(FullRuler);
            // The ruler holds odd numbers only, so a count of 8 ends it at 7.
            return rulerUpTo(count % 2 == 1 ? count : count - 1);
        }
        case 2:
            return std::string("    1      3      5      7        9     11 ");
        case 8:
        case 9:
            if (count == 16)
                return rulerUpTo(15);
            if (count == 24)
                return rulerUpTo(23);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::int32_t shownChannelMarks(std::int32_t kind, std::int32_t channelCount) {
    return kind == 4 ? SetupChannelMax : std::clamp(channelCount, 0, SetupChannelMax);
}

void storeFrame(const FrameView& frame, StoredFrame& out) {
    out.width = std::min(frame.width, SetupFrameWidth);
    out.height = std::min(frame.height, SetupFrameHeight);
    out.timeMs = frameTimeMs(frame.timestamp);
    out.luma.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // Lines are copied one by one because the copy is packed to the clamped width, while a source
    // line may be longer.
    for (std::int32_t y = 0; y < out.height; ++y) {
        const std::span<const std::uint8_t> line = frame.line(y);
        if (frame.format == PixelFormat::Luma) {
            std::memcpy(out.luma.data() + static_cast<std::size_t>(y) * out.width, line.data(),
                        static_cast<std::size_t>(out.width));
        } else {
            // Luma sits in the even bytes of a YUYV line; the chroma bytes between them are
            // skipped.
            for (std::int32_t x = 0; x < out.width; ++x)
                out.luma[static_cast<std::size_t>(y) * out.width + x] = line[2 * x];
        }
    }
}

double frameTimeMs(std::int64_t timestamp) {
    // The divisor is ticks per millisecond: at 10000000 ticks a second, 200000 ticks are 20 ms.
    return static_cast<double>(timestamp) / (static_cast<double>(PerformanceFrequency) * 0.001);
}

std::optional<std::array<std::int32_t, SetupOutputs>> matchFrames(
    const std::array<std::array<double, 4>, SetupOutputs>& times,
    const std::array<bool, SetupOutputs>& linked, std::int32_t outputsLookedAt) {
    for (std::int32_t l = 0; l < 4; ++l) {
        std::array<std::int32_t, SetupOutputs> match{l, 0, 0, 0};
        bool all = true;
        // One linked output without a partner ends this loop, and the next main frame is tried.
        for (std::int32_t o = 1; o < outputsLookedAt && all; ++o) {
            if (!linked[o])
                continue;
            all = false;
            for (std::int32_t k = 0; k < 4; ++k) {
                // The first frame within the limit is taken even if a later one lies closer; a gap
                // of exactly 20 ms is no match.
                if (std::fabs(times[o][k] - times[0][l]) < 20.0) {
                    match[o] = k;
                    all = true;
                    break;
                }
            }
        }
        if (all)
            return match;
    }
    return std::nullopt;
}

CoeffResult calculateCoeff(const std::array<const StoredFrame*, SetupOutputs>& frames,
                           std::int32_t outputsLookedAt) {
    CoeffResult result;
    if (frames[0] == nullptr)
        return result;
    std::int32_t width = frames[0]->width;
    std::int32_t height = frames[0]->height;
    // Stored sizes may differ, so the walk keeps to the smallest, while each frame is still
    // indexed by its own width.
    for (const StoredFrame* f : frames) {
        if (f != nullptr) {
            width = std::min(width, f->width);
            height = std::min(height, f->height);
        }
    }
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::array<std::uint8_t, SetupOutputs> v{};
            bool saturated = false;
            for (std::size_t o = 0; o < SetupOutputs; ++o) {
                if (frames[o] == nullptr)
                    continue;
                v[o] = frames[o]->luma[static_cast<std::size_t>(y) * frames[o]->width + x];
                saturated = saturated || v[o] == 255;
            }
            // Dropping the pixel for all outputs keeps their sums over the same set of pixels,
            // which the ratios depend on.
            if (saturated)
                continue;
            // With frames from storeFrame, 384 x 256 pixels add at most 244 each, about 24
            // million, so a 32-bit sum cannot overflow.
            for (std::size_t o = 0; o < SetupOutputs; ++o)
                if (frames[o] != nullptr && v[o] >= 10)
                    result.sums[o] += v[o] - 10u;
        }
    }
    // The main sum is the divisor below. When it is 0, the coefficients and texts stay empty.
    if (result.sums[0] != 0) {
        result.measured = true;
        for (std::int32_t o = 0; o < outputsLookedAt; ++o) {
            const auto i = static_cast<std::size_t>(o);
            // An unlinked output gets a text but no coefficient, so the caller leaves its byte in
            // the grid alone.
            if (frames[i] == nullptr) {
                result.texts[i] = "1.00";
                continue;
            }
            const double ratio = std::clamp(
                static_cast<double>(result.sums[i]) / static_cast<double>(result.sums[0]), 0.5,
                1.5);
            result.coeff[i] = coeffByte(ratio);
            result.texts[i] = ratioText(ratio);
        }
    }
    result.status = result.texts[0] + "     " + result.texts[1] + "     " + result.texts[2] +
                    "     " + result.texts[3];
    return result;
}

std::uint8_t coeffByte(double ratio) {
    ratio = std::clamp(ratio, 0.5, 1.5);
    // The cast truncates toward zero: 1.25 gives step 50 and byte 178, 0.75 gives -50 and 78, and
    // 0.996 still gives 128.
    const auto step = static_cast<std::int32_t>((ratio - 1) * 200);
    return static_cast<std::uint8_t>((NeutralCoeff + step) & 0xFF);
}

std::string ratioText(double ratio) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, ratio).ptr;
    // The text is cut, not rounded: 0.9666 becomes "0.96". to_chars writes no terminator, so the
    // length comes from its end pointer.
    return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(end - text), 4));
}

std::string noSignalStatus(const std::array<bool, SetupOutputs>& noFrame,
                           std::int32_t outputsLookedAt) {
    // With outputs 0 and 2 lacking frames the result is " Выходы:  1, 3, - Нет видеосигнала".
    std::string text = " Выходы: ";
    for (std::int32_t o = 0; o < outputsLookedAt; ++o)
        if (noFrame[static_cast<std::size_t>(o)]) {
            text += ' ';
            text += std::to_string(o + 1);
            text += ',';
        }
    return text + " - Нет видеосигнала";
}

std::string repeatStatus(std::int32_t cursor) {
    return " Повторите настройку камеры " + std::to_string(cursor + 1);
}

CoeffGrid neutralCoeffs() {
    CoeffGrid grid;
    for (auto& output : grid)
        output.fill(NeutralCoeff);
    return grid;
}

std::array<std::uint8_t, 128> coeffTableBytes(const CoeffGrid& grid) {
    std::array<std::uint8_t, 128> bytes;
    bytes.fill(255);
    // The grid is ordered by output, the table by channel: output 3 of channel 2 lands in byte 4 x
    // 2 + 3 = 11.
    for (std::size_t c = 0; c < SetupChannelMax; ++c)
        for (std::size_t o = 0; o < SetupOutputs; ++o)
            bytes[4 * c + o] = grid[o][c];
    return bytes;
}

std::optional<std::size_t> coeffTableFor(std::int32_t kind, std::int32_t number) {
    // The number is not looked at for kind 4, so its switchers share table 0.
    if (kind == 4)
        return 0;
    if (number >= 1 && number <= 5)
        return static_cast<std::size_t>(number);
    return std::nullopt;
}

}  // namespace vesk::testtool

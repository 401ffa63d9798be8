// A stand-in for the video-signal analysis program: maps the block, follows the link's
// handshake and checks what it receives. Tests start it (or VeskTest starts it by its
// program name) with its steps in the environment:
//
//   VESK_VIDDATA_NAME  the block's name
//   VESK_PEER_PLAN     steps separated by ";":
//     frames:C:COLOUR:MODE:N:NUMBER   ask for camera C and take N frames; each must be of
//                                     camera C, 768 (colour) or 896 (luma) x 256, and show
//                                     the test picture of camera NUMBER
//     ip:C:N:NUMBER                   ask for IP camera C and take N frames: colour,
//                                     640 x 480, marked as IP frames in word 3
//     refused:C                       ask for camera C; the request must be refused
//     stream:C                        take colour frames of camera C until killed
//     finish                          write 0x11111111 into word 4 (else it just ends)
//   VESK_PEER_REPORT   file that gets one line per step and "passed" or "failed: ..."
//
// Exit code 0 when every step passed.
#include "drivers/capture-sim/TestPattern.h"
#include "testtool/checks/VidData.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vesk::testtool;

namespace {

constexpr auto Deadline = std::chrono::seconds(20);

std::FILE* g_report = nullptr;

void report(const std::string& line) {
    if (g_report != nullptr) {
        std::fprintf(g_report, "%s\n", line.c_str());
        std::fflush(g_report);
    }
}

[[noreturn]] void fail(const std::string& why) {
    report("failed: " + why);
    std::exit(1);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::uint32_t number(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0));
}

void ask(VidDataBlock& block, std::uint32_t camera, bool colour, std::uint32_t mode) {
    block.store(VidWord::WantedCamera, camera);
    block.store(VidWord::WantedParam, colour ? 1u << 16 : 0u);
    block.store(VidWord::WantedMode, mode);
    block.store(VidWord::FrameState, FrameWanted, std::memory_order_release);
}

// Waits until word 8 leaves 0; its value.
std::uint32_t waitAnswer(VidDataBlock& block) {
    const auto end = std::chrono::steady_clock::now() + Deadline;
    while (std::chrono::steady_clock::now() < end) {
        const std::uint32_t state = block.load(VidWord::FrameState, std::memory_order_acquire);
        if (state != FrameWanted)
            return state;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    fail("no answer within the deadline");
}

// The camera of the step before: a frame of it may still come after a new request (word 9
// says whose frame it is).
std::uint32_t g_previous = 0;

// What a frame must be: its size and its kind (word 3).
struct Expected {
    int width = 0;
    int height = 256;
    std::uint32_t kind = FrameKindBoard;
};

Expected boardFrame(bool colour) {
    return {colour ? 768 : 896, 256, FrameKindBoard};
}

void takeFrame(VidDataBlock& block, std::uint32_t camera, bool colour, std::int32_t picture,
               const Expected& expected) {
    std::uint32_t state = waitAnswer(block);
    std::uint32_t got = block.load(VidWord::FrameCamera);
    for (int late = 0; late < 3 && state == FrameDelivered && got != camera && got == g_previous;
         ++late) {
        block.store(VidWord::FrameState, FrameWanted, std::memory_order_release);
        state = waitAnswer(block);
        got = block.load(VidWord::FrameCamera);
    }
    if (state != FrameDelivered)
        fail("camera " + std::to_string(camera) + ": word 8 is " + std::to_string(state));
    const auto width = static_cast<int>(block.load(VidWord::FrameWidth));
    const auto height = static_cast<int>(block.load(VidWord::FrameHeight));
    const std::uint32_t frameColour = block.load(VidWord::FrameColour);
    if (got != camera)
        fail("asked for camera " + std::to_string(camera) + ", got " + std::to_string(got));
    const std::uint32_t kind = block.load(VidWord::FrameKind);
    if (width != expected.width || height != expected.height || frameColour != (colour ? 1u : 0u) ||
        kind != expected.kind)
        fail("camera " + std::to_string(camera) + ": frame " + std::to_string(width) + "x" +
             std::to_string(height) + " colour " + std::to_string(frameColour) + " kind " +
             std::to_string(kind));
    const std::int32_t shown =
        vesk::capturesim::readPatternNumber(block.frameData(), width, height, colour);
    if (picture >= 0 && shown != picture)
        fail("camera " + std::to_string(camera) + " shows picture " + std::to_string(shown) +
             ", expected " + std::to_string(picture));
    block.store(VidWord::FrameState, FrameWanted, std::memory_order_release);
}

}  // namespace

int main() {
    if (const char* file = std::getenv("VESK_PEER_REPORT"))
        g_report = std::fopen(file, "a");
    const char* plan = std::getenv("VESK_PEER_PLAN");
    VidDataBlock block;
    if (!block.open(vidDataName()))
        fail("the block " + vidDataName() + " cannot be opened");
    if (block.load(VidWord::Served, std::memory_order_acquire) != VidServing)
        fail("the block is not served");
    const std::uint32_t first = block.load(VidWord::FirstCamera);
    const std::uint32_t last = block.load(VidWord::LastCamera);
    report("served " + std::to_string(first) + ".." + std::to_string(last));
    block.store(VidWord::PeerState, VidAttached, std::memory_order_release);

    for (const std::string& step : split(plan != nullptr ? plan : "", ';')) {
        const std::vector<std::string> f = split(step, ':');
        if (f[0] == "frames" && f.size() == 6) {
            const std::uint32_t camera = number(f[1]);
            const bool colour = number(f[2]) != 0;
            ask(block, camera, colour, number(f[3]));
            const std::uint32_t count = number(f[4]);
            for (std::uint32_t i = 0; i < count; ++i)
                takeFrame(block, camera, colour, static_cast<std::int32_t>(number(f[5])),
                          boardFrame(colour));
            report("frames " + std::to_string(count) + " of camera " + std::to_string(camera));
            g_previous = camera;
        } else if (f[0] == "ip" && f.size() == 4) {
            const std::uint32_t camera = number(f[1]);
            ask(block, camera, true, 0);
            const std::uint32_t count = number(f[2]);
            for (std::uint32_t i = 0; i < count; ++i)
                takeFrame(block, camera, true, static_cast<std::int32_t>(number(f[3])),
                          {640, 480, FrameKindIp});
            report("IP frames " + std::to_string(count) + " of camera " + std::to_string(camera));
            g_previous = camera;
        } else if (f[0] == "refused" && f.size() == 2) {
            const std::uint32_t camera = number(f[1]);
            ask(block, camera, true, 0);
            std::uint32_t state = waitAnswer(block);
            for (int late = 0; late < 3 && state == FrameDelivered &&
                               block.load(VidWord::FrameCamera) == g_previous;
                 ++late) {
                block.store(VidWord::FrameState, FrameWanted, std::memory_order_release);
                state = waitAnswer(block);
            }
            if (state != FrameRefused || block.load(VidWord::FrameCamera) != camera)
                fail("camera " + std::to_string(camera) + " was not refused (word 8 " +
                     std::to_string(state) + ")");
            report("refused camera " + std::to_string(camera));
        } else if (f[0] == "stream" && f.size() == 2) {
            const std::uint32_t camera = number(f[1]);
            ask(block, camera, true, 0);
            for (std::uint64_t n = 0;; ++n) {
                takeFrame(block, camera, true, -1, boardFrame(true));
                if (n == 0)
                    report("streaming camera " + std::to_string(camera));
            }
        } else if (f[0] == "finish") {
            block.store(VidWord::PeerState, VidFinished, std::memory_order_release);
            report("finished");
        } else {
            fail("unknown step " + step);
        }
    }
    report("passed");
    return 0;
}

// What the test forms of VeskTest share: the parameters a launcher leaves for the form it
// opens, the capture state of every board input, and the one frame buffer of the process.
//
// The forms are shown one at a time on the GUI thread, so one instance of each serves them
// all; it lives in the program's context object, and tests make their own.
#pragma once

#include "testtool/core/DriverContracts.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::testtool {

// TestInput value of the channel set-up (its board index, TestInput - 1, is then 29).
inline constexpr std::int32_t SetupTestInput = 30;

// Which inputs the switcher outputs of a channel set-up feed.
struct SetupLinks {
    std::array<std::int32_t, 4> outputInput{};  // input number (1..28) per output, 0 none
    std::array<std::int32_t, InputCountMax> inputOutput{};  // output (1..4) per input, 0 none
};

// Left by a launcher for the test form it opens.
struct TestParams {
    std::int32_t TestInput = 0;     // input number (1-based); 30 for the channel set-up
    std::int32_t TestSwitcher = 0;  // switcher number (1-based) of the switcher tests and set-up
    // The tested input's board type code; for the channel set-up switcher number x 16 + kind
    // (4 for a kind-4 switcher).
    std::int32_t TestSelector = 0;
    // Word 0 the capture mode, words 1..3 the output digits some modes carry.
    std::array<std::int32_t, 4> CaptureMode{};
    std::int32_t CameraOffset = 0;  // cameras on the inputs before the tested one
    std::int32_t IPCamCount = 0;    // cameras the IP-camera set-up program left in its key
    SetupLinks setupLinks;          // the inputs the set-up switcher's outputs feed
    // The board the digital-input test opens: DI boards 0..3, 4 the watchdog/DI board.
    std::int32_t DIBoardIndex = 0;
    // Board index of the form that runs (its show handler sets TestInput - 1).
    std::int32_t TestBoard = 0;
};

// Capture state per board input (indexed by input number - 1).
struct InputCaptureState {
    // CaptureRequests in the request running on the input.
    std::array<std::int32_t, InputCountMax> requestCount{};
    // Fourth argument of the DDLLDigInit call that switches the input off.
    std::array<std::int32_t, InputCountMax> offArgument{};
    // 1: the input was programmed with DDLLDigInit successfully.
    std::array<std::uint8_t, InputCountMax> initialised{};
    // 1: a DDLLDigReq with a nonzero count is active on the input.
    std::array<std::uint8_t, InputCountMax> running{};
    // 1: a live view started on the input (the telemetry form's first entry: its "started").
    std::array<std::uint8_t, InputCountMax> started{};

    // The byte tables, as each test form's creation clears them.
    void clearMarks() {
        initialised = {};
        running = {};
        started = {};
    }
};

// The buffer DDLLGetVideoOut fills for the test forms: FrameBufferSize bytes, allocated once.
class FrameBuffer {
public:
    FrameBuffer() : m_bytes(FrameBufferSize) {}
    std::span<std::uint8_t> bytes() { return m_bytes; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

struct CaptureShared {
    TestParams params;
    InputCaptureState inputs;
    FrameBuffer frameBuffer;
};

// True for a board index the capture state has an entry for.
inline bool validBoard(std::int32_t board) {
    return board >= 0 && board < InputCountMax;
}

}  // namespace vesk::testtool

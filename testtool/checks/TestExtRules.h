// The rules of TTestExtForm (TestExtForm.h): the extended switcher test of a Vantor switcher
// and its console, without widgets.
//
// The form captures every camera of the input on the switcher's first output (at most the
// 32 of its request block) and shows one of them per image: image 0 for the main output,
// images 1..3 for switcher outputs 1..3. A camera chosen for output 1..3, by its spin edit
// or by the console, is switched there with DDLLBtMessage(board, camera - 1, output).
//
// Console key codes: bits 4..7 the field (0, 1, 2 for outputs 1, 2, 3; others change
// nothing), bits 0..3 the key (15 counts as 0): 0..9 type a digit (the field keeps the last
// two typed), 10 confirms the typed number when it names a camera (the field is emptied
// in every case), 12 shows the key picture, 13 and 14 step to the previous and next camera
// with wrap-around. With no cameras nothing is switched.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/checks/CaptureRequests.h"
#include "testtool/checks/FrameCheck.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::testtool {

inline constexpr std::int32_t ConsoleRequestMax = 32;
inline constexpr std::int32_t ConsoleImages = 4;  // output 0 (main) and outputs 1..3

// Pictures of the console's image list.
enum class ConsolePicture { Rest = 0, Previous = 1, Key12 = 2, Next = 3 };

// What a console key or a spin change asks the form to do.
struct ConsoleEffect {
    std::int32_t output = 0;                   // 1..3
    std::optional<std::int32_t> spinValue;     // the output's spin edit takes it
    std::optional<ConsolePicture> picture;     // the output's console picture
    bool numberChanged = false;                // the number field changed
    std::optional<std::int32_t> switchCamera;  // an extra DDLLBtMessage(camera - 1, output)
};

class ConsoleState {
public:
    // The show handler: every output on camera 1, image selections on the first camera,
    // number fields empty.
    void show(std::int32_t cameras);

    // TTestExtForm::DoConsoleKey; nothing for a field above 2.
    std::optional<ConsoleEffect> key(std::int32_t code);
    // The spin edit of output j (0..3) took `value`; the camera to switch output j to
    // (1..3 only, value above 0), else nothing.
    std::optional<std::int32_t> spinChanged(std::int32_t j, std::int32_t value);

    std::int32_t cameras() const { return m_cameras; }
    // Selected camera per image (0-based; -1 none) and current camera (1-based).
    std::int32_t selected(std::int32_t j) const { return m_sel[static_cast<std::size_t>(j)]; }
    std::int32_t current(std::int32_t j) const { return m_cur[static_cast<std::size_t>(j)]; }
    // The number typed for output 1..3; empty when none.
    std::string numberText(std::int32_t output) const;

private:
    std::int32_t m_cameras = 0;
    std::array<std::int32_t, ConsoleImages> m_sel{-1, -1, -1, -1};
    std::array<std::int32_t, ConsoleImages> m_cur{1, 1, 1, 1};
    std::array<std::optional<std::int32_t>, 3> m_number{};
};

// The capture and the console of the extended test on the driver.
class ConsoleTestRun {
public:
    // Console polls are at least this far apart; key pictures fall back after this long.
    static constexpr std::chrono::milliseconds PollGap{10};
    static constexpr std::chrono::milliseconds PictureHold{250};

    ConsoleTestRun(CaptureDriver& driver, CaptureShared& shared, Clock& clock);

    // The show handler's driver part: programs the board in mode 5 with the switcher's port,
    // starts one request per camera (at most 32) and puts camera 1 on outputs 1..3. False
    // when DDLLDigInit failed.
    bool start(std::int32_t board, std::int32_t port, std::int32_t cameras);

    // The console's next key when a poll is due (and the key is above 0).
    std::optional<std::int32_t> pollConsole();
    // A picture-changing key was shown now.
    void keyShown() { m_keyTime = m_clock.now(); }
    // True once when the key pictures are due to fall back to rest.
    bool pictureFallbackDue();

    // Puts camera `camera` (1-based) on output `output` (1..3).
    void switchOutput(std::int32_t camera, std::int32_t output);

    // One poll for a frame, checked as YUYV; one whose tag is none of the captured cameras
    // is refused with foreignTagText().
    std::optional<FrameCheck> pollFrame();

    // The close handler: stops the request and switches the input off.
    void stop();

    std::int32_t board() const { return m_board; }

private:
    CaptureDriver& m_driver;
    CaptureShared& m_shared;
    Clock& m_clock;
    std::int32_t m_board = -1;
    bool m_started = false;
    std::int32_t m_count = 0;
    RequestBlock<ConsoleRequestMax> m_requests{};
    FrameDescription m_description{};
    std::optional<Clock::TimePoint> m_lastPoll;
    std::optional<Clock::TimePoint> m_keyTime;
};

}  // namespace vesk::testtool

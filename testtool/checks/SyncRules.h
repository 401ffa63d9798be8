// The rules of TSyncForm (SyncForm.h): camera synchronisation of one capture-board input,
// without widgets: which cameras are captured, and how far each camera's frame timing is
// from the first camera's.
//
// Phases are compared modulo 312: a difference is brought into -156..157. The first camera
// (request 0) gives the reference; every other camera's difference is kept by its request
// index, found from the frame's tag. A tag that no request carries is ignored, so a frame
// never reaches past the difference table. Before the first camera's first frame the
// reference is -1 and differences are measured from it.
//
// Requests by capture mode: modes 2 and 3 (an input without a switcher) capture video
// inputs 0 .. c - 1 with tags 0 .. c - 1; every switcher mode (4, 5, 7, 11, 17 and any
// other) captures the input's channel-table entries in table order, tag and video input
// both the entry's camera address. Mode 11 (a Glimmar switcher's first output) builds its
// requests like its siblings 4, 5, 7 and 17.
#pragma once

#include "testtool/checks/CaptureRequests.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/CaptureShared.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vesk::testtool {

// The form has room for 128 cameras; the request block holds as many.
inline constexpr std::int32_t SyncCameraMax = 128;
inline constexpr std::int32_t PhaseCycle = 312;
// A difference of at most this magnitude (but not 0) is close.
inline constexpr std::int32_t PhaseTolerance = 6;

// `phase` - `reference`, brought into -156..157 by whole cycles of 312.
std::int32_t wrapPhase(std::int64_t difference);

enum class SyncColour { Lime, Yellow, Red };
// Lime for 0, yellow up to 6 either way, red beyond.
SyncColour syncColour(std::int32_t difference);
// Empty for 0, else the difference in decimal.
std::string syncValueText(std::int32_t difference);

// "n (m)": the camera's place on the input (n = index + 1) and its number (offset + n).
std::string syncCameraLabel(std::int32_t index, std::int32_t cameraOffset);
// Width of the form for c cameras: columns x 112 + 16, with c / 32 + 1 columns above 95
// cameras, else 4.
std::int32_t syncFormWidth(std::int32_t cameras);

struct SyncPlan {
    std::int32_t board = 0;     // TestInput - 1
    std::int32_t mode = 0;      // the capture mode word
    std::int32_t switcher = 0;  // TestSwitcher, the third argument of DDLLDigInit
    std::int32_t cameras = 0;   // shown cameras: the input's count, 0..SyncCameraMax
    std::int32_t requestCount = 0;
    RequestBlock<SyncCameraMax> requests{};
};
// Nothing when TestInput names no board input.
std::optional<SyncPlan> planSync(const TEquipConfig& config, const TestParams& params);

// Differences per camera, by request index.
class SyncMeasure {
public:
    // Reference -1, all differences 0; frames are matched to `requests` by tag.
    void reset(std::span<const CaptureRequest> requests);
    // Takes one frame. True when it changed the reference or a difference.
    bool frame(std::int32_t tag, std::int32_t phase);

    // Whether a request of this measure carries `tag`.
    bool hasTag(std::int32_t tag) const { return indexOf(tag).has_value(); }
    std::int32_t reference() const { return m_reference; }
    std::int32_t difference(std::int32_t camera) const {
        return m_difference[static_cast<std::size_t>(camera)];
    }

private:
    std::optional<std::int32_t> indexOf(std::int32_t tag) const;

    std::int32_t m_reference = -1;
    std::array<std::int32_t, SyncCameraMax> m_difference{};
    std::array<std::int32_t, SyncCameraMax> m_tags{};
    std::int32_t m_count = 0;
};

// The capture that the synchronisation form runs on the driver.
class CameraSyncRun {
public:
    CameraSyncRun(CaptureDriver& driver, CaptureShared& shared);

    // Programs the board and starts the request (the show handler). False when DDLLDigInit
    // failed: the initialised mark is cleared and nothing is captured.
    bool start(const SyncPlan& plan);
    // One poll of the driver; true when a frame of this board changed the measure. A frame
    // whose tag is none of the requests is dropped, and refusal() says so.
    bool poll();
    // Stops the request and switches the input off (the close handler).
    void stop();

    const SyncPlan& plan() const { return m_plan; }
    const SyncMeasure& measure() const { return m_measure; }
    // Why the last frame dropped was dropped (foreignTagText()); empty before any.
    const std::string& refusal() const { return m_refusal; }

private:
    CaptureDriver& m_driver;
    CaptureShared& m_shared;
    SyncPlan m_plan;
    SyncMeasure m_measure;
    FrameDescription m_description{};
    std::string m_refusal;
};

}  // namespace vesk::testtool

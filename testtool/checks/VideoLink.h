// VeskTest's side of the video-signal link: the block, the analysis program, the handshake
// and the capture that serves it. No widgets: the main form calls start() from its button,
// supervise() from its 200 ms timer, serve() from its idle handler and closeForExit() when
// it closes, and switches its buttons by what they return.
//
// States: Idle -> Started (block served, program started) -> Attached (the program wrote
// 0xA5A5A5A5 into word 4) -> Idle when the program writes 0x11111111 into word 4, when the
// program it started has ended without doing so (killed or crashed), or when VeskTest
// closes. The capture is always stopped before the block is released.
#pragma once

#include "platform/Process.h"
#include "qtcommon/Clock.h"
#include "testtool/checks/VidData.h"
#include "testtool/checks/VideoLinkRules.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::testtool {

// The analysis program, started from the program folder.
inline constexpr const char* AnalysisProgramName = "VESK_VS.exe";

class VideoLink {
public:
    enum class State { Idle, Started, Attached };
    enum class Supervision { Rearm, Ended };

    struct Setup {
        std::filesystem::path programFolder;
        std::string blockName = vidDataName();
    };

    VideoLink(CaptureDriver& driver, Reporter& reporter, Clock& clock, Setup setup);
    ~VideoLink();
    VideoLink(const VideoLink&) = delete;
    VideoLink& operator=(const VideoLink&) = delete;

    // The configuration the link serves; read at start() and by every pass until the link
    // ends (the caller keeps them alive).
    void setConfiguration(const TEquipConfig* config,
                          const std::array<ChannelEntry, ChannelCount>* channelsCopy,
                          std::int32_t boardCount, LinkIpInput ip = {});

    // Creates the block, writes words 0..3 and starts the program; on failure shows "Ошибка,
    // иниц памяти" or "Ошибка, не найдена программа VS" and stays idle. Then pauses 500 ms.
    bool start();
    // One step of the 200 ms supervision timer.
    Supervision supervise();
    // One pass of the idle handler while attached.
    void serve();
    // The main form closes: stops the capture; while attached writes 0x11111111 into word 0
    // and waits 2000 ms; releases the block.
    void closeForExit();

    State state() const { return m_state; }
    bool running() const { return m_running; }
    // The started program (0 when none).
    platform::ProcessId programPid() const { return m_program.pid(); }
    // Why the last request was refused (empty while the request is served).
    const std::string& refusal() const { return m_refusal; }
    // Frames not handed over since start() because their description was refused (checked
    // as the test forms check theirs: a frame that does not fit the data area, or of a
    // colour byte the program cannot read), and why the last one was.
    std::uint32_t refusedFrames() const { return m_refusedFrames; }
    // The link's status for the main form: the last refusal and the count, empty while none.
    std::string status() const;

    // InitMem: 0 ok, 1 the block cannot be made (creating and mapping are one step here).
    int InitMem();
    void CloseMem();
    void StopReq();

private:
    void DoNewReq(const LinkRequest& request, const LinkTarget& target);
    void refuse(const LinkRequest& request, std::uint32_t frameState, std::string why);
    void end();

    CaptureDriver& m_driver;
    Reporter& m_reporter;
    Clock& m_clock;
    Setup m_setup;
    const TEquipConfig* m_config = nullptr;
    const std::array<ChannelEntry, ChannelCount>* m_channels = nullptr;
    std::int32_t m_boardCount = 0;
    LinkIpInput m_ip;

    VidDataBlock m_block;
    State m_state = State::Idle;
    platform::ProcessHandle m_program;
    std::int32_t m_firstCamera = 0;
    std::int32_t m_lastCamera = 0;
    // The request last served; none after a refusal, so that asking again reprograms.
    std::optional<LinkRequest> m_last;
    LinkTarget m_target;
    std::int32_t m_lastMode = 0;
    bool m_running = false;
    bool m_serving = false;  // re-entry mark of serve()
    std::string m_refusal;
    std::uint32_t m_refusedFrames = 0;
    std::string m_frameRefusal;
    FrameDescription m_description{};
    std::array<CaptureRequest, 2> m_requests{};
};

}  // namespace vesk::testtool

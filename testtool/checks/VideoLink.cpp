/*
 * Serves live video to a separately started analysis program through a shared memory block.
 * start() creates the block and launches the program; supervise() then follows the peer's state
 * word, and serve() answers its requests once it is attached. A new request reprograms the driver
 * through DoNewReq(), and later serve() calls copy matching frames into the block and hand them
 * over by setting the frame state word. m_running records whether there is a capture to undo, and
 * m_last which request it belongs to. Both end() and closeForExit() stop the capture before
 * unmapping the block.
 */
#include "testtool/checks/VideoLink.h"

#include "testtool/checks/FrameCheck.h"

namespace vesk::testtool {

namespace {

constexpr auto StartPause = std::chrono::milliseconds(500);
constexpr auto ReleasePause = std::chrono::milliseconds(2000);

Message linkError(std::string text) {
    Message m;
    m.caption = "Ошибка";
    m.text = std::move(text);
    m.icon = MessageIcon::Critical;
    return m;
}

}  // namespace

VideoLink::VideoLink(CaptureDriver& driver, Reporter& reporter, Clock& clock, Setup setup)
    : m_driver(driver), m_reporter(reporter), m_clock(clock), m_setup(std::move(setup)) {}

VideoLink::~VideoLink() {
    StopReq();
    CloseMem();
}

// Only the pointers are kept, so the configuration and the channel table must outlive their use
// here.
void VideoLink::setConfiguration(const TEquipConfig* config,
                                 const std::array<ChannelEntry, ChannelCount>* channelsCopy,
                                 std::int32_t boardCount, LinkIpInput ip) {
    m_config = config;
    m_channels = channelsCopy;
    m_boardCount = boardCount;
    m_ip = ip;
}

int VideoLink::InitMem() {
    if (!m_block.create(m_setup.blockName))
        return 1;
    const auto [first, last] = m_config != nullptr ? servedCameraRange(*m_config)
                                                   : std::pair<std::uint32_t, std::uint32_t>{};
    m_firstCamera = static_cast<std::int32_t>(first);
    m_lastCamera = static_cast<std::int32_t>(last);
    m_block.store(VidWord::FirstCamera, first);
    m_block.store(VidWord::LastCamera, last);
    m_block.store(VidWord::FrameKind, FrameKindBoard);
    // Served goes last, with release ordering: a peer that reads it with acquire ordering also
    // sees the camera range stored above.
    m_block.store(VidWord::Served, VidServing, std::memory_order_release);
    return 0;
}

void VideoLink::CloseMem() {
    m_block.close();
}

bool VideoLink::start() {
    if (m_state != State::Idle)
        return false;
    // The block must exist before the program is launched, since the program may look for it at
    // once. If the launch fails, the block is closed again and the state stays Idle.
    if (InitMem() != 0) {
        m_reporter.show(linkError("Ошибка, иниц памяти"));
        return false;
    }
    const std::filesystem::path program = m_setup.programFolder / AnalysisProgramName;
    const platform::ProcessId pid = platform::startDetached(program.string(), {}).valueOr(0);
    if (pid == 0) {
        m_reporter.show(linkError("Ошибка, не найдена программа VS"));
        CloseMem();
        return false;
    }
    // A program that has already ended leaves the handle invalid: supervise() ends the link.
    m_program = platform::ProcessHandle::open(pid);
    m_state = State::Started;
    m_last.reset();
    m_refusal.clear();
    m_refusedFrames = 0;
    m_frameRefusal.clear();
    m_clock.sleepFor(StartPause);
    return true;
}

VideoLink::Supervision VideoLink::supervise() {
    if (m_state == State::Idle)
        return Supervision::Ended;
    const std::uint32_t peer = m_block.load(VidWord::PeerState, std::memory_order_acquire);
    if (peer == VidAttached && m_state != State::Attached) {
        m_state = State::Attached;
        // Seeds the last request with a default one, so serve() starts no capture while the
        // request words still equal that default.
        m_last = LinkRequest{};
    }
    if (peer != VidFinished) {
        // A program that ended without writing VidFinished is caught here, and then takes the same
        // way out as a regular finish.
        const bool programEnded = !m_program.isValid() || m_program.hasEnded();
        if (!programEnded)
            return Supervision::Rearm;
    }
    m_clock.sleepFor(ReleasePause);
    end();
    return Supervision::Ended;
}

void VideoLink::end() {
    StopReq();
    // Storing a word needs a mapping, so both words are cleared only while the block is open, and
    // before it is closed.
    if (m_block.isOpen()) {
        m_block.store(VidWord::Served, 0, std::memory_order_release);
        m_block.store(VidWord::PeerState, 0, std::memory_order_release);
    }
    CloseMem();
    m_program.close();
    m_state = State::Idle;
    m_last.reset();
}

void VideoLink::closeForExit() {
    if (m_state == State::Idle)
        return;
    StopReq();
    if (m_state == State::Attached) {
        // Only an attached program is told. The block stays mapped during the pause, so the
        // program has two seconds to see the word.
        m_block.store(VidWord::Served, VidFinished, std::memory_order_release);
        m_clock.sleepFor(ReleasePause);
    }
    CloseMem();
    m_program.close();
    m_state = State::Idle;
    m_last.reset();
}

// Works on m_target, so it must run before a new target is stored. The m_running test makes
// repeated calls harmless, which lets each way of ending the link call it.
void VideoLink::StopReq() {
    if (!m_running)
        return;
    m_driver.DDLLDigReq(m_target.board, 0, m_requests);
    m_driver.DDLLDigInit(m_target.board, 0, 0, 0, 0, 0);
    m_running = false;
}

void VideoLink::refuse(const LinkRequest& request, std::uint32_t frameState, std::string why) {
    StopReq();
    // Forgetting the last request means that the same request counts as new, and starts a capture,
    // as soon as decideLink() accepts it.
    m_last.reset();
    m_refusal = std::move(why);
    // The program learns it only when it waits for a frame (word 8 is its to write while 2).
    if (frameState != FrameWanted)
        return;
    m_block.store(VidWord::FrameCamera, request.camera);
    m_block.store(VidWord::FrameMode, request.mode);
    m_block.store(VidWord::FrameWidth, 0);
    m_block.store(VidWord::FrameHeight, 0);
    m_block.store(VidWord::FrameState, FrameRefused, std::memory_order_release);
}

void VideoLink::serve() {
    // m_serving turns away a nested call made while an outer one is still working on the driver or
    // the block.
    if (m_state != State::Attached || m_serving || m_channels == nullptr)
        return;
    m_serving = true;
    // Word 8 first: when the program has just handed it back with a new request, the request
    // words read after it are the new ones.
    const std::uint32_t frameState = m_block.load(VidWord::FrameState, std::memory_order_acquire);
    const LinkRequest request = linkRequestOf(m_block.words());
    const LinkDecision decision =
        decideLink(request, m_firstCamera, m_lastCamera, *m_channels, m_boardCount, m_ip);
    if (!decision.target) {
        refuse(request, frameState, decision.refusal);
    } else if (!m_last || !(*m_last == request)) {
        // Remembered before the capture is started, so a board that fails to program is not tried
        // again on each call but only after the request changes or is refused. Frames are fetched
        // from the next call on.
        m_last = request;
        m_refusal.clear();
        DoNewReq(request, *decision.target);
    } else if (m_running && frameState == FrameWanted &&
               m_driver.DDLLGetVideoOut(m_target.board, m_description, m_block.frameData()) &&
               m_description.tag == static_cast<std::int32_t>(request.camera)) {
        // Only a frame of the camera asked for is handed over; one that answers an earlier
        // request still under way in the driver is dropped. The program reads as many bytes
        // as words 11, 12 and 14 say: a description that does not fit the data area is not
        // handed over, and word 8 stays 0 for the next frame.
        if (const FrameCheck check = checkFrameAsDescribed(m_description, m_block.frameData());
            !check.frame) {
            ++m_refusedFrames;
            m_frameRefusal = check.error;
            // This early return must release the guard itself, or no later call would serve
            // anything.
            m_serving = false;
            return;
        }
        m_block.store(VidWord::FrameCamera, request.camera);
        m_block.store(VidWord::FrameMode, request.mode);
        m_block.store(VidWord::FrameWidth, static_cast<std::uint32_t>(m_description.width));
        m_block.store(VidWord::FrameHeight, static_cast<std::uint32_t>(m_description.height));
        m_block.store(VidWord::FrameColour, m_description.colour);
        m_block.store(VidWord::FrameKind,
                      m_target.typeCode == TypeIpInput ? FrameKindIp : FrameKindBoard);
        m_block.store(VidWord::FrameState, FrameDelivered, std::memory_order_release);
    }
    m_serving = false;
}

// The count runs from start() and is not cleared by end(), so the text remains readable after the
// link has closed.
std::string VideoLink::status() const {
    if (m_refusedFrames == 0)
        return {};
    return m_frameRefusal + " (кадров не передано: " + std::to_string(m_refusedFrames) + ")";
}

void VideoLink::DoNewReq(const LinkRequest& request, const LinkTarget& target) {
    // The old capture is stopped while m_target and m_requests still describe it.
    StopReq();
    m_target = target;
    fillLinkRequests(request, target, m_requests);
    const std::int32_t board = target.board;
    if (target.switcherCode != 0) {
        // The port stays 0 without a configuration or a decodable link.
        std::int32_t port = 0;
        if (m_config != nullptr)
            if (auto link = decodeLink(m_config->Bls[static_cast<std::size_t>(board)].link))
                port = m_config->Kms[static_cast<std::size_t>(link->switcherIndex)].port;
        // The previous mode is an input to the choice of the next one, so m_lastMode must survive
        // from one request to the next.
        m_lastMode = linkSwitcherMode(target.switcherCode, m_lastMode);
        m_driver.DDLLDigInit(board, m_lastMode, port, 0, 0, 0);
    } else if (target.typeCode == TypeIpInput) {
        // An IP input gets exactly one request, whatever the requested mode, and counts as running
        // only if the board accepted mode 100.
        if (m_driver.DDLLDigInit(board, 100, 0, 0, 0, 0) == 0) {
            m_driver.DDLLDigReq(board, 1, m_requests);
            m_running = true;
        }
        return;
    } else {
        // Type 4 is programmed in mode 3 and the other types in mode 2; type 1 also passes 1 as
        // the fifth argument.
        const std::int32_t mode = target.typeCode == 4 ? 3 : 2;
        if (m_driver.DDLLDigInit(board, mode, 0, 0, target.typeCode == 1 ? 1 : 0, 0) != 0)
            return;
    }
    // A mode with a count of 0 sends no request, but the link still counts as running, so frames
    // are polled and StopReq() later switches the board off.
    if (const std::int32_t count = linkRequestCount(request.mode); count > 0)
        m_driver.DDLLDigReq(board, count, m_requests);
    m_running = true;
}

}  // namespace vesk::testtool

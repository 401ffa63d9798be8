// The shared block "VIDDATA" through which VeskTest hands live video to the outside
// video-signal analysis program.
//
// Layout (TVidData, 12,000,064 bytes): sixteen 32-bit little-endian words, then 12,000,000
// bytes of frame data as the capture driver delivers it.
//
//  word  byte  written by  meaning
//   0     0    VeskTest    0x5A5A5A5A served; 0x11111111 VeskTest closes while attached;
//                          0 after the analysis program finished
//   1     4    VeskTest    first camera number        2  8  VeskTest  last camera number
//   3    12    VeskTest    1 at start; per frame 3 for an IP input, else 1
//   4    16    peer        0xA5A5A5A5 attached; 0x11111111 finished (VeskTest clears it)
//   5    20    peer        camera wanted
//   6    24    peer        bits 0..15 parameter (low byte -> frameParam), bit 16 colour
//   7    28    peer        mode: 0 one request, 1 two-part request, else no request
//   8    32    both        0 next frame wanted (peer); 2 frame delivered (VeskTest);
//                          3 request refused (VeskTest): the camera is not served
//   9    36    VeskTest    camera of the frame (or of the refusal)
//  10    40    VeskTest    mode of the frame     11 44  width     12 48  lines
//  14    56    VeskTest    colour byte of the frame             13, 15: not used
//  data  64    VeskTest    the frame
//
// Word 8 hands each frame over: whoever sets it has written everything it covers before,
// with release ordering, and the other side reads it with acquire ordering before it reads
// the words and data it covers. Words 0 and 4 are handed over the same way.
#pragma once

#include "platform/SharedMemory.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::testtool {

inline constexpr std::size_t VidDataWordCount = 16;
inline constexpr std::size_t VidDataFrameBytes = 12'000'000;

struct TVidData {
    std::uint32_t words[VidDataWordCount];  // the handshake words, in the table above
    std::uint8_t data[VidDataFrameBytes];   // the frame, as the capture driver delivered it
};
static_assert(sizeof(TVidData) == 12'000'064);
static_assert(offsetof(TVidData, data) == 64);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

enum class VidWord : std::size_t {
    Served = 0,
    FirstCamera = 1,
    LastCamera = 2,
    FrameKind = 3,
    PeerState = 4,
    WantedCamera = 5,
    WantedParam = 6,
    WantedMode = 7,
    FrameState = 8,
    FrameCamera = 9,
    FrameMode = 10,
    FrameWidth = 11,
    FrameHeight = 12,
    FrameColour = 14,
};

inline constexpr std::uint32_t VidServing = 0x5A5A5A5A;
inline constexpr std::uint32_t VidAttached = 0xA5A5A5A5;
inline constexpr std::uint32_t VidFinished = 0x11111111;
inline constexpr std::uint32_t FrameWanted = 0;
inline constexpr std::uint32_t FrameDelivered = 2;
inline constexpr std::uint32_t FrameRefused = 3;
inline constexpr std::uint32_t FrameKindBoard = 1;
inline constexpr std::uint32_t FrameKindIp = 3;

using VidWords = std::array<std::uint32_t, VidDataWordCount>;

// The block's name: the environment variable VESK_VIDDATA_NAME when set and not empty (tests
// give each link a name of its own; the started program inherits it), else "VIDDATA".
std::string vidDataName();

// One side's mapping of the block.
class VidDataBlock {
public:
    // Creates the block (zero-filled) and maps it; false when it cannot be made.
    bool create(std::string_view name);
    // Maps a block another process created.
    bool open(std::string_view name);
    void close();
    bool isOpen() const { return m_memory.isOpen(); }

    std::uint32_t load(VidWord word, std::memory_order order = std::memory_order_relaxed) const;
    void store(VidWord word, std::uint32_t value,
               std::memory_order order = std::memory_order_relaxed);
    // All sixteen words, each read once (relaxed).
    VidWords words() const;
    // The frame data area (VidDataFrameBytes bytes).
    std::span<std::uint8_t> frameData();

private:
    std::uint32_t* wordAt(VidWord word) const;

    platform::SharedMemory m_memory;
};

}  // namespace vesk::testtool

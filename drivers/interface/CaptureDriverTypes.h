// The records that cross into the capture driver library, and its calls.
//
// The library is the maker's (a simulated one ships in drivers/capture-sim); VeskTest binds
// it at run time by its exported names. Every block is a fixed little-endian layout: the
// sizes and the offsets that either side reads are asserted below. Fields that no caller
// reads are the library's own ("reserved"); callers zero them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vesk::drivers {

static_assert(std::endian::native == std::endian::little,
              "the driver's blocks are little-endian and are used in place");

// Filled by DDLLOpen: input counts per board kind and the IP-camera flag.
struct DrvOpenBlock {
    std::int32_t reserved0[2];
    std::int32_t bt878Inputs;  // kind 1
    std::int32_t reserved12;
    std::int32_t saa7134Inputs;  // kind 2
    std::int32_t reserved20;
    std::int32_t twInputs;  // kind 3
    std::int32_t reserved28;
    std::int32_t saa7134NbInputs;  // kind 4
    std::int32_t reserved36;
    std::int32_t ipFlag;  // above 0: an IP-camera input follows the board inputs
    std::int32_t reserved44;
};
static_assert(sizeof(DrvOpenBlock) == 48);
static_assert(offsetof(DrvOpenBlock, bt878Inputs) == 8);
static_assert(offsetof(DrvOpenBlock, saa7134Inputs) == 16);
static_assert(offsetof(DrvOpenBlock, twInputs) == 24);
static_assert(offsetof(DrvOpenBlock, saa7134NbInputs) == 32);
static_assert(offsetof(DrvOpenBlock, ipFlag) == 40);

// Filled by DDLLGetStatus for one input.
struct DrvStatusBlock {
    std::uint8_t reserved0[120];
    std::int32_t driverVersion;  // 691 is the version VeskTest works with
    std::int32_t probeResult;    // answer to the last probe mode programmed on the input
    std::int32_t twModel;        // model code of a TW input
    std::uint8_t reserved132[124];
};
static_assert(sizeof(DrvStatusBlock) == 256);
static_assert(offsetof(DrvStatusBlock, driverVersion) == 120);
static_assert(offsetof(DrvStatusBlock, probeResult) == 124);
static_assert(offsetof(DrvStatusBlock, twModel) == 128);

// One capture sub-request; an array of them goes to DDLLDigReq.
struct CaptureRequest {
    std::int32_t tag;  // returned in FrameDescription::tag of every frame of this request
    std::int32_t reserved4;
    std::int32_t chipInput;  // video input of the board (a camera's address behind a switcher)
    std::int32_t width;      // frame width in pixels
    std::int32_t height;     // lines per frame
    std::uint8_t multiPart;  // 0xFF in both parts of a two-part request
    std::uint8_t reserved21[3];
    std::uint8_t partNumber;  // 1 and 2 in the two parts of a two-part request, else 0
    std::uint8_t syncMark;    // 1 in the console test and the camera synchronisation
    std::uint8_t reserved26[4];
    std::uint8_t colour;       // 1: YUYV 4:2:2, 2 bytes per pixel; 0: luma, 1 byte per pixel
    std::uint8_t ipParam;      // 50 for IP cameras, else 0
    std::int16_t contrast;     // picture level: 216 (96 on TW inputs, 50 for IP cameras)
    std::int16_t saturationU;  // picture level: 254 (127 on TW inputs, 0 for IP cameras)
    std::int16_t saturationV;  // picture level: 180 (90 on TW inputs, 0 for IP cameras)
    std::uint8_t brightness;   // 0
    // 5 in live views, 0 in the channel set-up and for IP cameras; the peer's byte in the link.
    std::uint8_t frameParam;
};
static_assert(sizeof(CaptureRequest) == 40);
static_assert(offsetof(CaptureRequest, chipInput) == 8);
static_assert(offsetof(CaptureRequest, width) == 12);
static_assert(offsetof(CaptureRequest, height) == 16);
static_assert(offsetof(CaptureRequest, multiPart) == 20);
static_assert(offsetof(CaptureRequest, partNumber) == 24);
static_assert(offsetof(CaptureRequest, syncMark) == 25);
static_assert(offsetof(CaptureRequest, colour) == 30);
static_assert(offsetof(CaptureRequest, ipParam) == 31);
static_assert(offsetof(CaptureRequest, contrast) == 32);
static_assert(offsetof(CaptureRequest, saturationU) == 34);
static_assert(offsetof(CaptureRequest, saturationV) == 36);
static_assert(offsetof(CaptureRequest, brightness) == 38);
static_assert(offsetof(CaptureRequest, frameParam) == 39);

// Page layout of a TW frame: nine pages, lines kept 2048 bytes apart across them.
inline constexpr std::size_t TwPageCount = 9;
inline constexpr std::size_t TwPageSize = 65536;
inline constexpr std::size_t TwLineStride = 2048;

// Filled by DDLLGetVideoOut for each delivered frame.
struct FrameDescription {
    std::uint8_t reserved0[5];
    std::uint8_t noSignal;  // nonzero: the input has no video
    std::uint8_t reserved6[2];
    std::int32_t board;  // input the frame came from
    std::uint8_t reserved12[8];
    // Where the pages of a TW frame lie: byte offsets into the frame buffer that was passed
    // (pointers on the original platform).
    std::uint32_t pages[TwPageCount];
    std::uint8_t reserved56[16];
    std::int32_t phase;   // timing of the frame; compared between cameras modulo 312
    std::int32_t tag;     // tag of the request the frame answers
    std::int32_t width;   // pixels per line
    std::int32_t height;  // lines
    std::uint8_t colour;  // 1 YUYV, 0 luma
    std::uint8_t reserved89[7];
    std::int64_t timestamp;  // capture time in ticks of the performance counter
};
static_assert(sizeof(FrameDescription) == 104);
static_assert(offsetof(FrameDescription, noSignal) == 5);
static_assert(offsetof(FrameDescription, board) == 8);
static_assert(offsetof(FrameDescription, pages) == 20);
static_assert(offsetof(FrameDescription, phase) == 72);
static_assert(offsetof(FrameDescription, tag) == 76);
static_assert(offsetof(FrameDescription, width) == 80);
static_assert(offsetof(FrameDescription, height) == 84);
static_assert(offsetof(FrameDescription, colour) == 88);
static_assert(offsetof(FrameDescription, timestamp) == 96);

// Filled by DDLLGetResult; its content is the library's.
struct DrvResultBlock {
    std::uint8_t bytes[480];
};
static_assert(sizeof(DrvResultBlock) == 480);

// The one frame buffer of the process: DDLLGetVideoOut writes at most this many bytes.
inline constexpr std::size_t FrameBufferSize = 12'000'000;

// The performance counter that FrameDescription::timestamp counts in: the steady clock in
// nanoseconds on this platform.
inline constexpr std::int64_t PerformanceFrequency = 1'000'000'000;

// The library's exported calls (C linkage, the names are the exports' names).
extern "C" {
using DDLLInitFn = std::int32_t (*)(std::int32_t flag);
using DDLLOpenFn = std::int32_t (*)(DrvOpenBlock* block);
using DDLLCloseFn = std::int32_t (*)();
using DDLLGetStatusFn = std::int32_t (*)(std::int32_t input, DrvStatusBlock* status);
using DDLLDigInitFn = std::int32_t (*)(std::int32_t input, std::int32_t mode, std::int32_t p3,
                                       std::int32_t p4, std::int32_t p5, std::int32_t p6);
using DDLLDigReqFn = std::int32_t (*)(std::int32_t input, std::int32_t count,
                                      CaptureRequest* requests, std::int32_t zero);
using DDLLGetVideoOutFn = std::uint8_t (*)(std::int32_t input, FrameDescription* description,
                                           std::uint8_t* frameBuffer);
using DDLLGetResultFn = std::int32_t (*)(std::int32_t input, DrvResultBlock* result);
using DDLLI2CFn = std::int32_t (*)(std::int32_t input, std::int32_t length, const std::uint8_t* out,
                                   std::uint8_t* in);
using DDLLI2C_OFFFn = std::int32_t (*)(std::int32_t input, std::int32_t* value);
using DDLLI2C_ONFn = std::int32_t (*)(std::int32_t input, std::int32_t* value);
using DDLLBtMessageFn = std::int32_t (*)(std::int32_t input, std::int32_t value, std::int32_t* data,
                                         std::int32_t count);
}

}  // namespace vesk::drivers

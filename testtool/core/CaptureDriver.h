// The capture driver library, bound at run time.
//
// load() binds all twelve calls or none: a library that is missing, or that lacks one of
// the calls, leaves the driver unbound with error() saying which. Unbound, every call fails
// the way a driver without equipment would (no inputs, non-zero results, no frames), so the
// program still starts and shows its configuration.
//
// The calls keep the library's names and arguments. Where the library writes into memory
// the caller passes, the binding takes sized views and refuses a view that is too small
// before the library sees it. All calls come from one thread.
#pragma once

#include "platform/SharedLibrary.h"
#include "testtool/core/DriverContracts.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vesk::testtool {

// Result of a call that could not be made: no library bound, or a view too small.
inline constexpr std::int32_t DriverCallRefused = -1;

// The library's file: the environment variable VESK_CAPTURE_DRIVER when set and not empty,
// else "libkolvane.so" in `programFolder`.
std::filesystem::path captureDriverPath(const std::filesystem::path& programFolder);

class CaptureDriver {
public:
    bool load(const std::filesystem::path& library);
    void unload();
    bool isLoaded() const { return m_bound; }
    // Why the last load() failed; empty after a successful one.
    const std::string& error() const { return m_error; }

    std::int32_t DDLLInit(std::int32_t flag);
    // 0 on success. Unbound: the block is zeroed (no inputs) and the result is refused.
    std::int32_t DDLLOpen(DrvOpenBlock& block);
    std::int32_t DDLLClose();
    // Unbound: the block is zeroed.
    std::int32_t DDLLGetStatus(std::int32_t input, DrvStatusBlock& status);
    std::int32_t DDLLDigInit(std::int32_t input, std::int32_t mode, std::int32_t p3,
                             std::int32_t p4, std::int32_t p5, std::int32_t p6);
    // Starts a request of `count` sub-requests (count 0 stops the input's request); refused
    // when count is negative or above requests.size().
    std::int32_t DDLLDigReq(std::int32_t input, std::int32_t count,
                            std::span<CaptureRequest> requests);
    // True when a new frame was delivered into `frameBuffer`; refused (false) when the
    // buffer is smaller than FrameBufferSize.
    bool DDLLGetVideoOut(std::int32_t input, FrameDescription& description,
                         std::span<std::uint8_t> frameBuffer);
    std::int32_t DDLLGetResult(std::int32_t input, DrvResultBlock& result);
    // Sends out.size() bytes and receives as many into `in` (refused when `in` is smaller).
    std::int32_t DDLLI2C(std::int32_t input, std::span<const std::uint8_t> out,
                         std::span<std::uint8_t> in);
    // The result (0: the input's internal watchdog answered) is returned; the library also
    // writes a 32-bit value of its own into `value`.
    std::int32_t DDLLI2C_OFF(std::int32_t input, std::int32_t& value);
    std::int32_t DDLLI2C_ON(std::int32_t input, std::int32_t& value);
    // One switcher command through the input's board; 0 = success. With value 0 and data 0
    // on a switcher with a console the result is the console's next key code (0: none).
    std::int32_t DDLLBtMessage(std::int32_t input, std::int32_t value, std::int32_t data,
                               std::int32_t count = 1);

private:
    platform::SharedLibrary m_library;
    bool m_bound = false;
    std::string m_error;

    DDLLInitFn m_init = nullptr;
    DDLLOpenFn m_open = nullptr;
    DDLLCloseFn m_close = nullptr;
    DDLLGetStatusFn m_getStatus = nullptr;
    DDLLDigInitFn m_digInit = nullptr;
    DDLLDigReqFn m_digReq = nullptr;
    DDLLGetVideoOutFn m_getVideoOut = nullptr;
    DDLLGetResultFn m_getResult = nullptr;
    DDLLI2CFn m_i2c = nullptr;
    DDLLI2C_OFFFn m_i2cOff = nullptr;
    DDLLI2C_ONFn m_i2cOn = nullptr;
    DDLLBtMessageFn m_btMessage = nullptr;
};

}  // namespace vesk::testtool

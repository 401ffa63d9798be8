/*
 * Binds a capture library's entry points at run time and forwards calls through function pointers.
 * load() sets m_bound from the outcome of the binding, and each forwarder tests that flag before
 * touching its pointer. A call refused here returns DriverCallRefused, or false for the frame
 * call, without reaching the library.
 */
#include "testtool/core/CaptureDriver.h"

#include "testtool/core/LibraryBinding.h"

#include <cstdlib>
#include <cstring>

namespace vesk::testtool {

std::filesystem::path captureDriverPath(const std::filesystem::path& programFolder) {
    if (const char* path = std::getenv("VESK_CAPTURE_DRIVER"); path != nullptr && *path != '\0')
        return path;
    return programFolder / "libkolvane.so";
}

bool CaptureDriver::load(const std::filesystem::path& library) {
    // Releasing the earlier binding first means a failed reload leaves the driver unbound instead
    // of still serving the old library.
    unload();
    // Each entry pairs a pointer member with its name in the library. A new call needs an entry
    // here, a reset in unload() and a guarded forwarder.
    m_bound = bindCalls(m_library, library, "драйвера", m_error, LibraryCall{m_init, "DDLLInit"},
                        LibraryCall{m_open, "DDLLOpen"}, LibraryCall{m_close, "DDLLClose"},
                        LibraryCall{m_getStatus, "DDLLGetStatus"},
                        LibraryCall{m_digInit, "DDLLDigInit"}, LibraryCall{m_digReq, "DDLLDigReq"},
                        LibraryCall{m_getVideoOut, "DDLLGetVideoOut"},
                        LibraryCall{m_getResult, "DDLLGetResult"}, LibraryCall{m_i2c, "DDLLI2C"},
                        LibraryCall{m_i2cOff, "DDLLI2C_OFF"}, LibraryCall{m_i2cOn, "DDLLI2C_ON"},
                        LibraryCall{m_btMessage, "DDLLBtMessage"});
    return m_bound;
}

// Also runs on an object that has loaded nothing, because load() starts with it. The flag and
// pointers are cleared before the library goes, since its addresses mean nothing afterwards.
// m_error is left as it was.
void CaptureDriver::unload() {
    m_bound = false;
    m_init = nullptr;
    m_open = nullptr;
    m_close = nullptr;
    m_getStatus = nullptr;
    m_digInit = nullptr;
    m_digReq = nullptr;
    m_getVideoOut = nullptr;
    m_getResult = nullptr;
    m_i2c = nullptr;
    m_i2cOff = nullptr;
    m_i2cOn = nullptr;
    m_btMessage = nullptr;
    m_library.unload();
}

std::int32_t CaptureDriver::DDLLInit(std::int32_t flag) {
    return m_bound ? m_init(flag) : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLOpen(DrvOpenBlock& block) {
    if (!m_bound) {
        // Clearing the block keeps a caller that reads it despite the refusal from seeing values
        // of an earlier call.
        block = {};
        return DriverCallRefused;
    }
    return m_open(&block);
}

std::int32_t CaptureDriver::DDLLClose() {
    return m_bound ? m_close() : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLGetStatus(std::int32_t input, DrvStatusBlock& status) {
    if (!m_bound) {
        status = {};
        return DriverCallRefused;
    }
    return m_getStatus(input, &status);
}

std::int32_t CaptureDriver::DDLLDigInit(std::int32_t input, std::int32_t mode, std::int32_t p3,
                                        std::int32_t p4, std::int32_t p5, std::int32_t p6) {
    return m_bound ? m_digInit(input, mode, p3, p4, p5, p6) : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLDigReq(std::int32_t input, std::int32_t count,
                                       std::span<CaptureRequest> requests) {
    // The library gets a bare pointer, so the bound is checked here: count 3 with two requests is
    // refused, while count 0 passes even with an empty span.
    if (!m_bound || count < 0 || static_cast<std::size_t>(count) > requests.size())
        return DriverCallRefused;
    return m_digReq(input, count, requests.data(), 0);
}

bool CaptureDriver::DDLLGetVideoOut(std::int32_t input, FrameDescription& description,
                                    std::span<std::uint8_t> frameBuffer) {
    // On refusal the description stays untouched, and the result looks the same as no new frame.
    if (!m_bound || frameBuffer.size() < FrameBufferSize)
        return false;
    return m_getVideoOut(input, &description, frameBuffer.data()) != 0;
}

std::int32_t CaptureDriver::DDLLGetResult(std::int32_t input, DrvResultBlock& result) {
    // Unlike the status call, a refusal leaves the block as it was, so check the result before
    // reading it.
    return m_bound ? m_getResult(input, &result) : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLI2C(std::int32_t input, std::span<const std::uint8_t> out,
                                    std::span<std::uint8_t> in) {
    // One length serves both directions: eight bytes out with room for four in is refused.
    if (!m_bound || in.size() < out.size())
        return DriverCallRefused;
    return m_i2c(input, static_cast<std::int32_t>(out.size()), out.data(), in.data());
}

std::int32_t CaptureDriver::DDLLI2C_OFF(std::int32_t input, std::int32_t& value) {
    return m_bound ? m_i2cOff(input, &value) : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLI2C_ON(std::int32_t input, std::int32_t& value) {
    return m_bound ? m_i2cOn(input, &value) : DriverCallRefused;
}

std::int32_t CaptureDriver::DDLLBtMessage(std::int32_t input, std::int32_t value, std::int32_t data,
                                          std::int32_t count) {
    // The library receives the address of this call's own copy of data, so the caller's variable
    // cannot change.
    return m_bound ? m_btMessage(input, value, &data, count) : DriverCallRefused;
}

}  // namespace vesk::testtool

// The telemetry library, bound at run time.
//
// load() binds all six calls or none: a library that is missing, or that lacks one of the
// calls, leaves it unbound with error() saying which. Unbound, the library has no protocols
// and every connection fails, so the telemetry form still opens and keeps its settings.
//
// The calls keep the library's names and arguments. What the library hands back is taken
// with bounds: a protocol count outside 0..MaxTeleProtocols counts as none, a name is copied
// up to MaxProtocolNameBytes bytes. All calls come from one thread.
#pragma once

#include "platform/SharedLibrary.h"
#include "testtool/core/DriverContracts.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::testtool {

// Result of a call that could not be made: no library bound.
inline constexpr std::int32_t TeleCallRefused = -1;
// Protocols are numbered from 1 in one byte of the entry.
inline constexpr std::int32_t MaxTeleProtocols = 255;
inline constexpr std::size_t MaxProtocolNameBytes = 255;

// The library's file: the environment variable VESK_TELE_LIBRARY when set and not empty,
// else "libvesktele.so" in `programFolder`.
std::filesystem::path telemetryLibraryPath(const std::filesystem::path& programFolder);

class TelemetryLibrary {
public:
    bool load(const std::filesystem::path& library);
    void unload();
    bool isLoaded() const { return m_bound; }
    // Why the last load() failed; empty after a successful one.
    const std::string& error() const { return m_error; }

    // 0 = a connection to the camera that `state` describes is open.
    std::int32_t VeskCamTele_Open(TeleState& state, std::int32_t channel,
                                  std::uint8_t addressThousands);
    // Closes the connection on the COM port of byte 2.
    std::int32_t VeskCamTele_Close(TeleState& state);
    // One command to the camera of the open connection; the library may write into `state`.
    std::int32_t VeskCamTele_WriteTele(TeleState& state, TVeskTeleFunction command);
    // 0 when unbound or when the library's count is outside 0..MaxTeleProtocols.
    std::int32_t VeskCamTele_GetProtocolCount();
    // The name of protocol n (from 1), code page 1251; empty when the library gives none.
    std::string VeskCamTele_GetProtocolName(std::int32_t protocol);
    // True when the protocol accepts the test coordinates (TeleGoToTarget).
    bool VeskCamTele_CamExtraMode(std::int32_t protocol);

private:
    platform::SharedLibrary m_library;
    bool m_bound = false;
    std::string m_error;

    VeskCamTele_OpenFn m_open = nullptr;
    VeskCamTele_CloseFn m_close = nullptr;
    VeskCamTele_WriteTeleFn m_write = nullptr;
    VeskCamTele_GetProtocolCountFn m_count = nullptr;
    VeskCamTele_GetProtocolNameFn m_name = nullptr;
    VeskCamTele_CamExtraModeFn m_extra = nullptr;
};

}  // namespace vesk::testtool

/*
 * Forwards telemetry calls through pointers into a library loaded at run time. m_bound is set only
 * when all six pointers were bound, and every forwarded call tests it first, so a null pointer is
 * never called.
 */
#include "testtool/core/TelemetryLibrary.h"

#include "testtool/core/LibraryBinding.h"

#include <cstdlib>
#include <cstring>

namespace vesk::testtool {

std::filesystem::path telemetryLibraryPath(const std::filesystem::path& programFolder) {
    if (const char* path = std::getenv("VESK_TELE_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    return programFolder / "libvesktele.so";
}

bool TelemetryLibrary::load(const std::filesystem::path& library) {
    // The old library goes first, so a failed load leaves nothing of it callable.
    unload();
    m_bound = bindCalls(
        m_library, library, "телеметрии", m_error, LibraryCall{m_open, "VeskCamTele_Open"},
        LibraryCall{m_close, "VeskCamTele_Close"}, LibraryCall{m_write, "VeskCamTele_WriteTele"},
        LibraryCall{m_count, "VeskCamTele_GetProtocolCount"},
        LibraryCall{m_name, "VeskCamTele_GetProtocolName"},
        LibraryCall{m_extra, "VeskCamTele_CamExtraMode"});
    return m_bound;
}

void TelemetryLibrary::unload() {
    m_bound = false;
    m_open = nullptr;
    m_close = nullptr;
    m_write = nullptr;
    m_count = nullptr;
    m_name = nullptr;
    m_extra = nullptr;
    // The pointers lead into the library, so they are cleared before it is released. m_error is
    // kept.
    m_library.unload();
}

std::int32_t TelemetryLibrary::VeskCamTele_Open(TeleState& state, std::int32_t channel,
                                                std::uint8_t addressThousands) {
    return m_bound ? m_open(&state, channel, addressThousands) : TeleCallRefused;
}

std::int32_t TelemetryLibrary::VeskCamTele_Close(TeleState& state) {
    return m_bound ? m_close(&state) : TeleCallRefused;
}

std::int32_t TelemetryLibrary::VeskCamTele_WriteTele(TeleState& state, TVeskTeleFunction command) {
    return m_bound ? m_write(&state, command) : TeleCallRefused;
}

std::int32_t TelemetryLibrary::VeskCamTele_GetProtocolCount() {
    if (!m_bound)
        return 0;
    const std::int32_t count = m_count();
    // The count is fetched once, so the value checked is the one returned; 255 passes, while 256
    // or -1 gives 0.
    return count >= 0 && count <= MaxTeleProtocols ? count : 0;
}

std::string TelemetryLibrary::VeskCamTele_GetProtocolName(std::int32_t protocol) {
    if (!m_bound)
        return {};
    const char* name = m_name(protocol);
    if (name == nullptr)
        return {};
    // strnlen stops after MaxProtocolNameBytes, so a name without an end byte is not read beyond
    // that; the copy does not depend on the library's buffer afterwards.
    return std::string(name, ::strnlen(name, MaxProtocolNameBytes));
}

bool TelemetryLibrary::VeskCamTele_CamExtraMode(std::int32_t protocol) {
    return m_bound && m_extra(protocol) != 0;
}

}  // namespace vesk::testtool

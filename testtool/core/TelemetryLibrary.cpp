#include "testtool/core/TelemetryLibrary.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vesk::testtool {

std::filesystem::path telemetryLibraryPath(const std::filesystem::path& programFolder) {
    if (const char* path = std::getenv("VESK_TELE_LIBRARY"); path != nullptr && *path != '\0')
        return path;
    return programFolder / "libvesktele.so";
}

bool TelemetryLibrary::load(const std::filesystem::path& library) {
    unload();
    if (!m_library.load(library, &m_error)) {
        m_error = "Библиотека телеметрии не загружена: " + m_error;
        return false;
    }
    bool all = true;
    auto bind = [&](auto& slot, const char* name) {
        void* address = m_library.symbol(name);
        if (address == nullptr && all) {
            all = false;
            m_error = "В библиотеке телеметрии нет вызова " + std::string(name) + " (" +
                      library.string() + ")";
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(m_open, "VeskCamTele_Open");
    bind(m_close, "VeskCamTele_Close");
    bind(m_write, "VeskCamTele_WriteTele");
    bind(m_count, "VeskCamTele_GetProtocolCount");
    bind(m_name, "VeskCamTele_GetProtocolName");
    bind(m_extra, "VeskCamTele_CamExtraMode");
    if (!all) {
        std::string why = std::move(m_error);
        unload();
        m_error = std::move(why);
        return false;
    }
    m_bound = true;
    m_error.clear();
    return true;
}

void TelemetryLibrary::unload() {
    m_bound = false;
    m_open = nullptr;
    m_close = nullptr;
    m_write = nullptr;
    m_count = nullptr;
    m_name = nullptr;
    m_extra = nullptr;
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
    return count >= 0 && count <= MaxTeleProtocols ? count : 0;
}

std::string TelemetryLibrary::VeskCamTele_GetProtocolName(std::int32_t protocol) {
    if (!m_bound)
        return {};
    const char* name = m_name(protocol);
    if (name == nullptr)
        return {};
    return std::string(name, ::strnlen(name, MaxProtocolNameBytes));
}

bool TelemetryLibrary::VeskCamTele_CamExtraMode(std::int32_t protocol) {
    return m_bound && m_extra(protocol) != 0;
}

}  // namespace vesk::testtool

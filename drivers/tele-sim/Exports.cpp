// The library's exported calls: exactly those of the maker's telemetry library.
#include "drivers/tele-sim/SimulatedTelemetry.h"
#include "platform/SharedLibrary.h"

#include <type_traits>

using namespace vesk::drivers;

namespace {

vesk::telesim::SimulatedTelemetry& library();

}  // namespace

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

VESK_EXPORT std::int32_t VeskCamTele_Open(TeleState* state, std::int32_t channel,
                                          std::uint8_t addressThousands) {
    return library().open(state, channel, addressThousands);
}
VESK_EXPORT std::int32_t VeskCamTele_Close(TeleState* state) {
    return library().close(state);
}
VESK_EXPORT std::int32_t VeskCamTele_WriteTele(TeleState* state, std::int32_t command) {
    return library().writeTele(state, command);
}
VESK_EXPORT std::int32_t VeskCamTele_GetProtocolCount() {
    return library().protocolCount();
}
// The text stays valid until the next call.
VESK_EXPORT const char* VeskCamTele_GetProtocolName(std::int32_t protocol) {
    return library().protocolName(protocol);
}
VESK_EXPORT std::int32_t VeskCamTele_CamExtraMode(std::int32_t protocol) {
    return library().camExtraMode(protocol);
}

// The exports have the types the binding calls them through.
static_assert(std::is_same_v<decltype(&VeskCamTele_Open), VeskCamTele_OpenFn>);
static_assert(std::is_same_v<decltype(&VeskCamTele_Close), VeskCamTele_CloseFn>);
static_assert(std::is_same_v<decltype(&VeskCamTele_WriteTele), VeskCamTele_WriteTeleFn>);
static_assert(
    std::is_same_v<decltype(&VeskCamTele_GetProtocolCount), VeskCamTele_GetProtocolCountFn>);
static_assert(
    std::is_same_v<decltype(&VeskCamTele_GetProtocolName), VeskCamTele_GetProtocolNameFn>);
static_assert(std::is_same_v<decltype(&VeskCamTele_CamExtraMode), VeskCamTele_CamExtraModeFn>);

namespace {

// One library state per process, as with the maker's library. Its default scenario lies
// beside the library file.
vesk::telesim::SimulatedTelemetry& library() {
    static vesk::telesim::SimulatedTelemetry instance(
        vesk::platform::loadedFileOf(reinterpret_cast<const void*>(&VeskCamTele_Open))
            .parent_path() /
        "tele-sim.yaml");
    return instance;
}

}  // namespace

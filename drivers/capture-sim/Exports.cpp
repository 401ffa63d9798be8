// The library's exported calls: exactly those of the maker's capture driver library.
#include "drivers/capture-sim/SimulatedDriver.h"
#include "platform/SharedLibrary.h"

#include <type_traits>

using namespace vesk::drivers;

namespace {

// Declared ahead because the exports call it, while its definition takes the address of DDLLInit
// and so comes after them.
vesk::capturesim::SimulatedDriver& driver();

}  // namespace

// C linkage keeps the names unmangled, so a lookup by plain name finds them; the attribute exports
// them even when the library is built with hidden visibility.
#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

// Whichever export is called first builds the driver, not necessarily this one.
VESK_EXPORT std::int32_t DDLLInit(std::int32_t flag) {
    return driver().init(flag);
}
VESK_EXPORT std::int32_t DDLLOpen(DrvOpenBlock* block) {
    return driver().open(block);
}
// Closing leaves the instance in place: a later DDLLInit reaches the same object, with whatever
// state it kept.
VESK_EXPORT std::int32_t DDLLClose() {
    return driver().close();
}
VESK_EXPORT std::int32_t DDLLGetStatus(std::int32_t input, DrvStatusBlock* status) {
    return driver().getStatus(input, status);
}
VESK_EXPORT std::int32_t DDLLDigInit(std::int32_t input, std::int32_t mode, std::int32_t p3,
                                     std::int32_t p4, std::int32_t p5, std::int32_t p6) {
    return driver().digInit(input, mode, p3, p4, p5, p6);
}
VESK_EXPORT std::int32_t DDLLDigReq(std::int32_t input, std::int32_t count,
                                    CaptureRequest* requests, std::int32_t zero) {
    return driver().digReq(input, count, requests, zero);
}
// Returns a single byte, unlike the other exports with their 32-bit result; the assertion below
// holds it to DDLLGetVideoOutFn.
VESK_EXPORT std::uint8_t DDLLGetVideoOut(std::int32_t input, FrameDescription* description,
                                         std::uint8_t* frameBuffer) {
    return driver().getVideoOut(input, description, frameBuffer);
}
VESK_EXPORT std::int32_t DDLLGetResult(std::int32_t input, DrvResultBlock* result) {
    return driver().getResult(input, result);
}
VESK_EXPORT std::int32_t DDLLI2C(std::int32_t input, std::int32_t length, const std::uint8_t* out,
                                 std::uint8_t* in) {
    return driver().i2c(input, length, out, in);
}
VESK_EXPORT std::int32_t DDLLI2C_OFF(std::int32_t input, std::int32_t* value) {
    return driver().i2cOff(input, value);
}
VESK_EXPORT std::int32_t DDLLI2C_ON(std::int32_t input, std::int32_t* value) {
    return driver().i2cOn(input, value);
}
VESK_EXPORT std::int32_t DDLLBtMessage(std::int32_t input, std::int32_t value, std::int32_t* data,
                                       std::int32_t count) {
    return driver().btMessage(input, value, data, count);
}

// The exports have the types the binding calls them through.
static_assert(std::is_same_v<decltype(&DDLLInit), DDLLInitFn>);
// A symbol looked up by name carries no type, so a changed parameter would otherwise show only
// when called through the wrong pointer type. Each export needs its line here; a new one has to be
// added by hand.
static_assert(std::is_same_v<decltype(&DDLLOpen), DDLLOpenFn>);
static_assert(std::is_same_v<decltype(&DDLLClose), DDLLCloseFn>);
static_assert(std::is_same_v<decltype(&DDLLGetStatus), DDLLGetStatusFn>);
static_assert(std::is_same_v<decltype(&DDLLDigInit), DDLLDigInitFn>);
static_assert(std::is_same_v<decltype(&DDLLDigReq), DDLLDigReqFn>);
static_assert(std::is_same_v<decltype(&DDLLGetVideoOut), DDLLGetVideoOutFn>);
static_assert(std::is_same_v<decltype(&DDLLGetResult), DDLLGetResultFn>);
static_assert(std::is_same_v<decltype(&DDLLI2C), DDLLI2CFn>);
static_assert(std::is_same_v<decltype(&DDLLI2C_OFF), DDLLI2C_OFFFn>);
static_assert(std::is_same_v<decltype(&DDLLI2C_ON), DDLLI2C_ONFn>);
static_assert(std::is_same_v<decltype(&DDLLBtMessage), DDLLBtMessageFn>);

namespace {

// One driver per process, as with the maker's library. Its default scenario lies beside
// the library file.
vesk::capturesim::SimulatedDriver& driver() {
    // Built on the first call and then kept; the language makes that construction happen once even
    // when several threads call at the same time. The address of DDLLInit serves to find the file
    // this code was loaded from: /opt/cap/libsim.so gives /opt/cap/capture-sim.yaml.
    static vesk::capturesim::SimulatedDriver instance(
        vesk::platform::loadedFileOf(reinterpret_cast<const void*>(&DDLLInit)).parent_path() /
        "capture-sim.yaml");
    return instance;
}

}  // namespace

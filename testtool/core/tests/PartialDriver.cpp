// A capture driver library that lacks most of the calls, for the binding's refusal.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t DDLLInit(std::int32_t) {
    return 0;
}
extern "C" __attribute__((visibility("default"))) std::int32_t DDLLOpen(void*) {
    return 0;
}

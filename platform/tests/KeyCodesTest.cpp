/*
 * Checks three lookups on Linux input constants: key code to Windows virtual key, whether a set of
 * key codes belongs to a keyboard, and whether a bus type carries device ids. They are plain
 * functions, tested without a device.
 */
#include "platform/KeyCodes.h"

#include <linux/input.h>

#include <gtest/gtest.h>

#include <vector>

namespace vesk::platform {
namespace {

TEST(KeyCodes, KeysBecomeTheVirtualKeysOfTheUserFile) {
    struct Case {
        std::uint16_t linuxCode;
        std::uint16_t windows;
    };
    // Left and right modifiers share one code, as do both Enter keys, but keypad digits differ
    // from the main row: KEY_9 is 0x39, KEY_KP9 0x69. Codes without a counterpart give 0.
    const Case cases[] = {
        {KEY_1, 0x31},          {KEY_9, 0x39},          {KEY_0, 0x30},
        {KEY_A, 0x41},          {KEY_Q, 0x51},          {KEY_Z, 0x5A},
        {KEY_M, 0x4D},          {KEY_ENTER, 0x0D},      {KEY_KPENTER, 0x0D},
        {KEY_LEFTSHIFT, 0x10},  {KEY_RIGHTSHIFT, 0x10}, {KEY_LEFTCTRL, 0x11},
        {KEY_RIGHTCTRL, 0x11},  {KEY_LEFTALT, 0x12},    {KEY_RIGHTALT, 0x12},
        {KEY_KP0, 0x60},        {KEY_KP5, 0x65},        {KEY_KP9, 0x69},
        {KEY_KPASTERISK, 0x6A}, {KEY_KPPLUS, 0x6B},     {KEY_KPMINUS, 0x6D},
        {KEY_KPDOT, 0x6E},      {KEY_KPSLASH, 0x6F},    {KEY_TAB, 0x09},
        {KEY_MINUS, 0xBD},      {KEY_F12, 0x7B},        {KEY_DELETE, 0x2E},
        {KEY_MUTE, 0},          {BTN_LEFT, 0},          {0, 0},
        {KEY_MAX, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsVirtualKey(c.linuxCode), c.windows) << "linux code " << c.linuxCode;
    }
}

TEST(KeyCodes, AKeyboardTypesDigitsAndEnter) {
    std::vector<std::uint16_t> codes;
    // This run of codes takes in the digits, the letters and Enter.
    for (std::uint16_t code = KEY_ESC; code <= KEY_KPDOT; ++code) {
        codes.push_back(code);
    }
    EXPECT_TRUE(looksLikeKeyboard(codes));
    EXPECT_FALSE(looksLikeKeyboard({KEY_POWER}));
    EXPECT_FALSE(looksLikeKeyboard({KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_MUTE}));
    // Taking out Enter alone must be enough to fail the test.
    std::erase(codes, static_cast<std::uint16_t>(KEY_ENTER));
    EXPECT_FALSE(looksLikeKeyboard(codes));
}

TEST(KeyCodes, OnlyUsbAndBluetoothCarryDeviceIds) {
    EXPECT_TRUE(busCarriesDeviceIds(BUS_USB));
    EXPECT_TRUE(busCarriesDeviceIds(BUS_BLUETOOTH));
    for (int bus : {BUS_I8042, BUS_VIRTUAL, BUS_I2C, BUS_HOST, 0})
        EXPECT_FALSE(busCarriesDeviceIds(static_cast<std::uint16_t>(bus))) << bus;
}

}  // namespace
}  // namespace vesk::platform

// Translation of Linux input key codes into the Windows virtual-key codes that
// VeskCenter's user file stores, and the ids that a Linux keyboard carries.
#pragma once

#include "peripherals/common/KeyboardSource.h"

#include <cstdint>

namespace vesk {

// The Windows virtual-key code of a Linux key code; 0 for a key outside the table.
//   KEY_0..KEY_9      -> '0'..'9' (0x30..0x39)     KEY_A..KEY_Z -> 'A'..'Z' (0x41..0x5A)
//   KEY_ENTER         -> VK_RETURN 0x0D            KEY_KPENTER  -> VK_RETURN 0x0D
//   Shift, Ctrl, Alt (left or right) -> VK_SHIFT 0x10, VK_CONTROL 0x11, VK_MENU 0x12
//   Meta left/right   -> VK_LWIN 0x5B / VK_RWIN 0x5C
//   Keypad, read as with Num Lock on: KEY_KP0..KEY_KP9 -> VK_NUMPAD0..VK_NUMPAD9 (0x60..0x69),
//   KEY_KPASTERISK 0x6A, KEY_KPPLUS 0x6B, KEY_KPMINUS 0x6D, KEY_KPDOT 0x6E, KEY_KPSLASH 0x6F
//   plus the editing, function and punctuation keys of a US layout (LinuxKeyCodes.cpp).
std::uint16_t windowsVirtualKey(std::uint16_t linuxKeyCode);

// Linux bus types that carry vendor and product ids of the keyboard itself.
constexpr std::uint16_t kBusUsb = 0x03;
constexpr std::uint16_t kBusBluetooth = 0x05;

// USB and Bluetooth keyboards are known by their ids; any other keyboard (built-in,
// PS/2, virtual) counts as one without ids.
KeyboardId keyboardIdFor(std::uint16_t busType, std::uint16_t vendor, std::uint16_t product);

}  // namespace vesk

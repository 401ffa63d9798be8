// Keys of Linux input devices, seen as the installation's Windows programs know them.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk::platform {

// The Windows virtual-key code of a Linux key code; 0 for a key outside the table.
//   KEY_0..KEY_9      -> '0'..'9' (0x30..0x39)     KEY_A..KEY_Z -> 'A'..'Z' (0x41..0x5A)
//   KEY_ENTER         -> VK_RETURN 0x0D            KEY_KPENTER  -> VK_RETURN 0x0D
//   Shift, Ctrl, Alt (left or right) -> VK_SHIFT 0x10, VK_CONTROL 0x11, VK_MENU 0x12
//   Meta left/right   -> VK_LWIN 0x5B / VK_RWIN 0x5C
//   Keypad, read as with Num Lock on: KEY_KP0..KEY_KP9 -> VK_NUMPAD0..VK_NUMPAD9 (0x60..0x69),
//   KEY_KPASTERISK 0x6A, KEY_KPPLUS 0x6B, KEY_KPMINUS 0x6D, KEY_KPDOT 0x6E, KEY_KPSLASH 0x6F
//   plus the editing, function and punctuation keys of a US layout (KeyCodes.cpp).
std::uint16_t windowsVirtualKey(std::uint16_t keyCode);

// Whether a device's key codes (sorted) make it a keyboard for the key reader: Enter and
// the digit keys 0..9 of the main block.
bool looksLikeKeyboard(const std::vector<std::uint16_t>& keyCodes);

// Whether devices on this bus carry vendor and product ids of their own (USB and
// Bluetooth); built-in, PS/2 and virtual keyboards do not.
bool busCarriesDeviceIds(std::uint16_t busType);

}  // namespace vesk::platform

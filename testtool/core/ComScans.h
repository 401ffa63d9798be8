// Searches over the COM ports for switchers, DI boards and the watchdog/DI board. Nothing in
// VeskTest starts them; they are kept with the port layer they belong to.
//
// Each one reports its progress through `status` (the main form's status bar) and leaves the
// port closed.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/core/ComPort.h"
#include "testtool/core/EquipConfig.h"
#include "testtool/core/Reporter.h"

#include <functional>
#include <string>

namespace vesk::testtool {

using StatusText = std::function<void(const std::string&)>;

// COM1..COM16: a Vantor switcher at 19200 baud, else a type-1 switcher at 9600 baud. Up to
// four switchers found are recorded in ScrSwitcherType/ScrSwitcherPort from `firstSlot` on
// (never past the sixth). An older Vantor model is reported. Returns the next free slot.
int ReadComs(ComPort& port, ScreenCopies& screen, int firstSlot, const StatusText& status,
             Reporter& reporter);

// COM1..COM8 at 19200 baud: the four group commands of each of four links, 50 ms between
// command and answer. A link that answers all four is present: size 8 when it answered as
// a link of eight inputs, 9 when every answer echoed its group in bits 9..10, else 11. A
// board with a present link takes the next ScrDIBs entry (COM number, links, sizes); at most
// four boards. True when any board was found.
bool ReadComsDIB(ComPort& port, ScreenCopies& screen, const StatusText& status, Clock& clock);

// COM1..COM28 at 19200 baud: the port index (0-based) whose board answers 'v' with 'p', or -1.
int ReadComWD(ComPort& port, const StatusText& status, Clock& clock);

// The virtual COM port search of the original; there is none.
int ReadVCOM();

}  // namespace vesk::testtool

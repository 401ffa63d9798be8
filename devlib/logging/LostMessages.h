// The count of lost messages that a lost-messages marker (type 10) carries, and how many
// messages a record stands for when it is lost itself.
//
// The marker is the pipes' own (LostItemMarker<StLogMessage>: type 10, stamped now, no text)
// with the count as its one argument, an unsigned integer. The pipes hand one out in place of
// each run of items they had to give up, with the run's count when it is more than one; a log
// file leaves one for the records its pipe refused while no marker went in for them. A marker
// without an argument stands for one message; a log file that found its queue full leaves one
// that says nothing about how many it cleared.
#pragma once

#include "devlib/core/LogMessage.h"

#include <cstdint>

namespace vesk {

// Makes the record the marker of `count` lost messages.
void makeLostMessagesMarker(StLogMessage& record, std::uint64_t count);

// Messages that are lost with this record: the count of a marker (1 when its one argument is
// missing, cannot be read or is no unsigned integer), 0 for a cut marker (its message is
// counted) and for a piece of a dump or chunk stream after its first (the stream is counted at
// its first piece), 1 otherwise.
std::uint64_t lostMessagesIn(const StLogMessage& record);

}  // namespace vesk

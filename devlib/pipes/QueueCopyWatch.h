// How the queue copies judge a step that another thread left unfinished in a cell (a claim, a
// read, a held item, a filling): whether it may be given up now.
//
// A step is given up at once when its thread has ended, on evidence only: the kernel has no
// thread of that id, or it is a zombie, or the thread that has the id now started at another
// time than the one the mark names (the id was reused). A thread that is stopped is given up
// after StoppedLimit, one that runs on, or that cannot be looked at (no free descriptor, no
// access), after RunningLimit, and a word that names no thread after UnknownLimit; nothing is
// given up before it has been seen unchanged for CheckAfter. Whoever gives up a step of a
// thread that has not been shown to have ended keeps that thread's cell out of use until it
// has (QueueCellState.h).
//
// One watch per kind of look (readers, writers, fillings) per copy and process. Calls of several
// threads take turns; a call that finds the watch busy is told to wait, which only puts the
// verdict off to its next look.
#pragma once

#include "platform/ThreadState.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vesk {

class QueueCopyWatch {
public:
    static constexpr std::chrono::milliseconds CheckAfter{5};
    static constexpr std::chrono::milliseconds StoppedLimit{250};
    static constexpr std::chrono::milliseconds UnknownLimit{500};
    static constexpr std::chrono::milliseconds RunningLimit{2000};

    enum class Verdict {
        Wait,         // not yet
        GiveUp,       // its thread may still be there: keep the cell out of use while it lives
        GiveUpEnded,  // its thread has ended
    };

    // Whether the step in the cell word `word` (a mark, or a plain word that names nobody) may
    // be given up now. anyState: also for a thread that is stopped or runs on past the limits;
    // otherwise only for one that has ended. How long a word has been seen is counted from its
    // second sighting in a row: a word met once costs no look at the clock.
    Verdict judge(std::uint64_t word, bool anyState);
    // Whether the thread that `owner` (the owner bits of a mark) names has ended. A look at a
    // thread is kept for CheckAfter, for that owner only.
    bool ownerEnded(std::uint32_t owner);
    // Forgets what was seen (a copy set up anew).
    void reset();

private:
    platform::ThreadState _ownerState(std::uint32_t owner, std::int64_t now);

    std::mutex _mutex;
    std::uint64_t _word = 0;
    std::int64_t _since = 0;  // 0: seen once; its time is taken at the second sighting
    std::uint32_t _owner = 0;
    std::int64_t _checkedAt = -1;
    platform::ThreadState _state = platform::ThreadState::Unknown;
};

}  // namespace vesk

// Points inside the queue-copy operations at which a test can stop or end its own process, to
// show what the other processes do with the step it leaves half done. Only test builds
// (VESK_PIPE_STEP_HOOKS) call the hook; elsewhere the calls compile to nothing.
#pragma once

namespace vesk {

enum class QueueCopyStep {
    CellTaken,     // a push has taken its cell and not moved the write position on yet
    PushClaimed,   // a push has claimed its cell and written nothing yet
    PushWritten,   // a push has written its item and not published it yet
    PopTaken,      // a pop has taken its position and not given the cell back yet
    HoldTaken,     // a hold has taken its position and not marked the cell held yet
    FillReserved,  // a reader's copy is being filled: its backlog places are reserved
    FillCopied,    // one backlog item is written into the reader's copy, not published yet
};

using QueueCopyStepHook = void (*)(QueueCopyStep step);

// Test builds only: the function called at every step (null: none). Set it before the pipes
// are used; it runs on the thread that reaches the step.
void setQueueCopyStepHook(QueueCopyStepHook hook);

// Calls the hook; used by the queue-copy operations of test builds.
void reachQueueCopyStep(QueueCopyStep step);

}  // namespace vesk

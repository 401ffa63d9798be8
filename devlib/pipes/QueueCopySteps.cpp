/*
 * Keeps one hook for the whole process in an atomic, so that it can be set or cleared while other
 * threads pass steps.
 */
#include "devlib/pipes/QueueCopySteps.h"

#ifdef VESK_PIPE_STEP_HOOKS

#include <atomic>

namespace vesk {

namespace {
std::atomic<QueueCopyStepHook> s_hook{nullptr};
}  // namespace

void setQueueCopyStepHook(QueueCopyStepHook hook) {
    s_hook.store(hook);
}

void reachQueueCopyStep(QueueCopyStep step) {
    if (const QueueCopyStepHook hook = s_hook.load(std::memory_order_relaxed))
        hook(step);
}

}  // namespace vesk

#endif

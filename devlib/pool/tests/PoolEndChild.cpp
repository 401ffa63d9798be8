// A program whose task pool ends on one of the pool's own workers, started by the pool tests.
//
//   pool_end_child own-task
//       a pool of three workers whose last reference is held by one of its tasks: the program
//       lets go of the pool while that task runs and the other two workers are busy
//   pool_end_child exit
//       a pool user that only its last task holds when the program exits, so that the kind's
//       pool is let go by the exit before that task ends
//
// Ends with 0 once every worker has ended, the busy ones after finishing their tasks; with
// another code naming the step that went wrong; by a signal when the pool cannot end on its
// worker.
#include "devlib/pool/TaskPool.h"
#include "devlib/pool/TaskPoolUser.h"
#include "testing/ProcessThreads.h"
#include "testing/Wait.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vesk::CTaskPool;
using vesk::test::currentThreadId;
using vesk::test::threadHasEnded;
using vesk::test::waitUntil;

bool runOnPool(CTaskPool& pool, vesk::CTask task) {
    auto queue = std::make_shared<vesk::CTaskQueue>();
    return queue->init(4, 0) && queue->push(std::move(task)) &&
           pool.submit(vesk::StUserTaskQueue{queue});
}

std::atomic<bool> g_release{false};

// The workers that held a task, by their thread ids; each task takes the next entry.
constexpr int kMaxHolders = 4;
std::atomic<pid_t> g_holders[kMaxHolders];
std::atomic<int> g_holderCount{0};

// A task body: shows on which worker it runs, then holds that worker until released.
void holdUntilReleased() {
    g_holders[g_holderCount.fetch_add(1)] = currentThreadId();
    while (!g_release.load())
        std::this_thread::sleep_for(1ms);
}

// Whether `count` tasks hold their workers, each with its thread id shown.
bool holdersStarted(int count) {
    return waitUntil([count] {
        if (g_holderCount.load() != count)
            return false;
        for (int i = 0; i < count; ++i)
            if (g_holders[i].load() == 0)
                return false;
        return true;
    });
}

// Releases the held workers and waits until each of them has ended.
bool releaseAndWaitForHoldersToEnd() {
    const int count = g_holderCount.load();
    g_release = true;
    return waitUntil([count] {
        for (int i = 0; i < count; ++i)
            if (!threadHasEnded(g_holders[i].load()))
                return false;
        return true;
    });
}

int poolEndedByItsOwnTask() {
    auto pool = std::make_shared<CTaskPool>(3, 9, false);
    std::atomic<int> othersDone{0};
    if (!runOnPool(*pool, [p = pool] { holdUntilReleased(); }))
        return 10;
    for (int i = 0; i < 2; ++i) {
        if (!runOnPool(*pool, [&othersDone] {
                holdUntilReleased();
                std::this_thread::sleep_for(20ms);
                othersDone.fetch_add(1);
            }))
            return 11;
    }
    if (!holdersStarted(3))
        return 12;
    pool.reset();
    if (!releaseAndWaitForHoldersToEnd())
        return 13;  // a worker outlived the pool
    return othersDone.load() == 2 ? 0 : 14;
}

struct ExitKind {};
using ExitUser = vesk::CTaskPoolUser<ExitKind, 2, 9>;

int userOutlivingItsKindsPoolAtExit() {
    // Registered before the kind's pool exists, so it runs after the exit has let go of the
    // pool; it decides the program's status.
    std::atexit([] { ::_exit(releaseAndWaitForHoldersToEnd() ? 0 : 13); });
    auto user = std::make_shared<ExitUser>();
    // Both workers run a task that holds the user.
    for (int i = 0; i < 2; ++i) {
        if (!user->submit([u = user] { holdUntilReleased(); }))
            return 10;
    }
    if (!holdersStarted(2))
        return 11;
    user.reset();
    std::exit(12);
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(100);  // a hang ends the program, and the test fails
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "own-task")
        return poolEndedByItsOwnTask();
    if (mode == "exit")
        return userOutlivingItsKindsPoolAtExit();
    return 2;
}

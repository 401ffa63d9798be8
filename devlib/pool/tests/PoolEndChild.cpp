// A program whose task pool ends on one of the pool's own workers, started by the pool tests.
//
//   pool_end_child own-task
//       a pool of three workers whose last reference is held by one of its tasks: the program
//       lets go of the pool while that task runs and another worker is busy
//   pool_end_child exit
//       a pool user that only its last task holds when the program exits, so that the kind's
//       pool is let go by the exit before that task ends
//
// Ends with 0 once every worker has ended, the busy one after finishing its task; with another
// code naming the step that went wrong; by a signal when the pool cannot end on its worker.
#include "devlib/pool/TaskPool.h"
#include "devlib/pool/TaskPoolUser.h"
#include "testing/ProcessThreads.h"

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
using vesk::test::threadsOfProcess;

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool runOnPool(CTaskPool& pool, vesk::CTask task) {
    auto queue = std::make_shared<vesk::CTaskQueue>();
    return queue->init(4, 0) && queue->push(std::move(task)) &&
           pool.submit(vesk::StUserTaskQueue{queue});
}

std::atomic<bool> g_release{false};
int g_threadsBefore = 0;

void holdUntilReleased() {
    while (!g_release.load())
        std::this_thread::sleep_for(1ms);
}

int poolEndedByItsOwnTask() {
    auto pool = std::make_shared<CTaskPool>(3, 9, false);
    std::atomic<int> started{0};
    std::atomic<bool> otherDone{false};
    if (!runOnPool(*pool, [p = pool, &started] {
            started.fetch_add(1);
            holdUntilReleased();
        }))
        return 10;
    if (!runOnPool(*pool, [&started, &otherDone] {
            started.fetch_add(1);
            holdUntilReleased();
            std::this_thread::sleep_for(20ms);
            otherDone = true;
        }))
        return 11;
    if (!waitUntil([&] { return started.load() == 2; }))
        return 12;
    pool.reset();
    g_release = true;
    if (!waitUntil([] { return threadsOfProcess() == g_threadsBefore; }))
        return 13;  // a worker outlived the pool
    return otherDone.load() ? 0 : 14;
}

struct ExitKind {};
using ExitUser = vesk::CTaskPoolUser<ExitKind, 2, 9>;

int userOutlivingItsKindsPoolAtExit() {
    // Registered before the kind's pool exists, so it runs after the exit has let go of the
    // pool; it decides the program's status.
    std::atexit([] {
        g_release = true;
        ::_exit(waitUntil([] { return threadsOfProcess() == g_threadsBefore; }) ? 0 : 13);
    });
    auto user = std::make_shared<ExitUser>();
    std::atomic<bool> started{false};
    if (!user->submit([u = user, &started] {
            started = true;
            holdUntilReleased();
        }))
        return 10;
    if (!waitUntil([&] { return started.load(); }))
        return 11;
    user.reset();
    std::exit(12);
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(30);  // a hang ends the program, and the test fails
    g_threadsBefore = threadsOfProcess();
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "own-task")
        return poolEndedByItsOwnTask();
    if (mode == "exit")
        return userOutlivingItsKindsPoolAtExit();
    return 2;
}

// A program whose pool user's tasks throw, started by the pool tests to read what the pool
// leaves on the program's error stream.
//
//   throwing_task_child COUNT
//       submits three tasks that throw a standard exception (its text holding a line break),
//       something that is not a standard exception and the library's hardware-fault
//       exception, then COUNT more that throw, then one that does not
//
// Prints the pool's count of failed tasks on the standard output and ends with 0 once the
// last task has run; with another code naming the step that went wrong.
#include "devlib/pool/TaskPoolUser.h"
#include "devlib/process/WinSETranslator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct ThrowingKind {};
using ThrowingUser = vesk::CTaskPoolUser<ThrowingKind, 1, 4>;

}  // namespace

int main(int argc, char** argv) {
    ::alarm(30);  // a hang ends the program, and the test fails
    if (argc != 2)
        return 2;
    const int more = std::stoi(argv[1]);
    ThrowingUser user;
    if (!user.submit([] { throw std::runtime_error("disk\ngone"); }) ||
        !user.submit([] { throw 42; }) ||
        !user.submit([] { vesk::translateStructuredException(vesk::kExceptionAccessViolation); }))
        return 10;
    for (int i = 0; i < more; ++i) {
        if (!user.submit([] { throw std::runtime_error("again"); }))
            return 11;
    }
    std::atomic<bool> ran{false};
    if (!user.submit([&ran] { ran = true; }))
        return 12;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ran.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 13;  // the worker did not go on after the throwing tasks
        std::this_thread::sleep_for(1ms);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(ThrowingUser::pool()->failedTaskCount()));
    return 0;
}

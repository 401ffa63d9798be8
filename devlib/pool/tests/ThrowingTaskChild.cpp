// A program whose pool user's tasks throw, or whose item processor's process() does, started
// by the pool tests to read what the pool or the processor leaves on the program's error
// stream.
//
//   throwing_task_child COUNT
//       submits three tasks that throw a standard exception (its text holding a line break),
//       something that is not a standard exception and the library's hardware-fault
//       exception, then COUNT more that throw, then one that does not
//   throwing_task_child processor COUNT
//       a processor of the items 1 .. COUNT + 3 whose process() throws on all but the last:
//       a standard exception for item 1, something that is not one for item 2, then
//       "again" for each of the COUNT after them
//
// Prints the pool's count of failed tasks (the processor's count of failed items) on the
// standard output and ends with 0 once the last task has run (the last item is processed);
// with another code naming the step that went wrong.
#include "devlib/pool/ProcessPoolUser.h"
#include "devlib/pool/TaskPoolUser.h"
#include "devlib/process/WinSETranslator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct ThrowingKind {};
using ThrowingUser = vesk::CTaskPoolUser<ThrowingKind, 1, 4>;

class ThrowingProcessor : public vesk::AProcessPoolUser<ThrowingProcessor, int, int, 1, 4>,
                          public std::enable_shared_from_this<ThrowingProcessor> {
public:
    ThrowingProcessor(std::shared_ptr<vesk::IDataSource<int>> input, int last)
        : AProcessPoolUser(std::move(input), false), _last(last) {}

    std::atomic<bool> lastProcessed{false};

protected:
    std::shared_ptr<AProcessPoolUser> selfReference() override { return shared_from_this(); }
    bool process(int& item, void*) override {
        if (item == 1)
            throw std::runtime_error("bad\nitem");
        if (item == 2)
            throw 2;
        if (item != _last)
            throw std::runtime_error("again");
        lastProcessed = true;
        return true;
    }

private:
    const int _last;
};

int runProcessor(int more) {
    const int last = more + 3;
    auto input = std::make_shared<vesk::CDataPipe<int>>();
    if (!input->create(static_cast<std::uint32_t>(last)))
        return 20;
    auto processor = std::make_shared<ThrowingProcessor>(input, last);
    if (!processor->start())
        return 21;
    for (int i = 1; i <= last; ++i) {
        if (!input->push(i))
            return 22;
        processor->notify();
    }
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!processor->lastProcessed.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 23;  // the processor did not go on after the throwing items
        std::this_thread::sleep_for(1ms);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(processor->failedItemCount()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(100);  // a hang ends the program, and the test fails
    if (argc == 3 && std::string(argv[1]) == "processor")
        return runProcessor(std::stoi(argv[2]));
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
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!ran.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return 13;  // the worker did not go on after the throwing tasks
        std::this_thread::sleep_for(1ms);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(ThrowingUser::pool()->failedTaskCount()));
    return 0;
}

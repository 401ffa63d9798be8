// AProcessPoolUser: processes the items that arrive in an input item source, one at a time, in
// tasks on the task pool of its kind, never on the thread that announces them.
//
// The owner puts an item into the input, then calls notify(). In the normal mode at most one
// task of a processor is queued or running at any time: a read task takes one item and
// submits a process task, which calls process() and, while items remain, submits the next
// read task; a burst of items is thus drained by one chain of tasks, in input order. When the
// input runs dry the processor goes idle (ready), and the next notify() starts a new chain.
// Hand-over: notify() takes the ready flag in one atomic step, so of several notifying threads
// exactly one starts the chain; a chain that goes idle looks at the input once more after
// setting the flag, so an item that arrived meanwhile is not left waiting.
//
// In continuous mode every notify() submits a task that reads and processes one item.
//
// process() returning false halts the processor for good: no item is read again and the items
// stay in the input. keepRunning() returning false when the input has run dry does the same.
// An exception thrown by process() costs its item alone: the item is dropped, counted
// (failedItemCount) and reported through processFailed(), and the processor goes on with the
// next item, as the pool does with a task that throws.
// A task that cannot be queued (its user's task queue is full) re-arms the ready flag, so
// the next notify() tries again instead of the processor stalling. A task whose ticket the
// pool's full queue refused stays queued and runs with this user's next ticket.
//
// The owner supplies selfReference(), a shared reference that keeps it alive while its tasks
// are queued or running; it is therefore owned through shared references itself.
//
// As an item source of R the processor hands out what is in its output pipe (an unnamed
// CDataPipe of R), nothing while its stopping flag is set.
//
// Built with a data-pipe server (ProcessPoolServer.h) instead of an input, the processor reads
// the server's pipe: start() takes it as the input, names the output pipe after the server and
// hands it to the server. Every read asks the server again: a server that is closed or has no
// pipe gives nothing, and the processor goes idle. So a processor started before its server
// opens the pipe is idle, and the first notify() after the opening starts reading; the payload
// buffer follows the pipe the server has at the time of the read. Whether items remain is asked
// of the main copy (copy 0) of the server's pipe; remote readers have copies of their own.
#pragma once

#include "devlib/core/EventFlag.h"
#include "devlib/core/FaultLines.h"
#include "devlib/core/IDataSource.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pool/ProcessPoolServer.h"
#include "devlib/pool/TaskPoolUser.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vesk {

template <class Owner, class T, class R, std::int32_t ThreadCount, std::int32_t PriorityKind>
class AProcessPoolUser : public CTaskPoolUser<Owner, ThreadCount, PriorityKind>,
                         public IDataSource<R> {
    using PoolUser = CTaskPoolUser<Owner, ThreadCount, PriorityKind>;

public:
    AProcessPoolUser(std::shared_ptr<IDataSource<T>> input, bool continuousMode)
        : _input(std::move(input)),
          _output(std::make_shared<CDataPipe<R>>()),
          _continuousMode(continuousMode) {
        if constexpr (std::is_trivially_copyable_v<T>)
            _inputPipe = std::dynamic_pointer_cast<CDataPipe<T>>(_input);
    }
    // The input is the server's pipe, taken by start().
    AProcessPoolUser(std::shared_ptr<IProcessPoolServer<T, R>> server, bool continuousMode)
        : _server(std::move(server)),
          _output(std::make_shared<CDataPipe<R>>()),
          _continuousMode(continuousMode) {}
    ~AProcessPoolUser() override { _readyFlag.set(); }

    // Runs prepare() (false when it fails); with a server takes its pipe as the input and hands
    // it the output pipe, named after the server. Then, when there is an input or a server,
    // sets up the payload buffer when the input carries payloads, marks the processor ready
    // and takes what the input already holds. A server without a pipe yet leaves the processor
    // idle until a notify() after the server has opened one.
    bool start() {
        if (!prepare())
            return false;
        if (_server) {
            if constexpr (std::is_trivially_copyable_v<T>) {
                _inputPipe = _server->pipe();
                _input = _inputPipe;
            }
            _output->setName(_server->name(), 0);
            _server->acceptPipe(_output);
        }
        if (_input || _server) {
            if (_input && _input->maxDataSize != 0 && _payload.empty())
                _payload.resize(_input->maxDataSize);
            _readyFlag.set();
            notify();
        }
        return true;
    }

    // Called by the owner after it has put an item into the input.
    void notify() {
        if (_continuousMode) {
            _submit(&AProcessPoolUser::_readAndProcessTask);
            return;
        }
        if (_readyFlag.testAndReset())
            _submit(&AProcessPoolUser::_readTask);
    }

    bool isHalted() const { return _halted.load(); }
    // Items whose process() threw; each was dropped.
    std::uint64_t failedItemCount() const { return _failedItems.load(); }
    // No read or process task of the normal mode is queued or running.
    bool isReady() const { return _readyFlag.isSet(); }

    // The item source of the results.
    bool pop(R& item, void* data = nullptr, std::uint32_t* dataSize = nullptr) override {
        (void)dataSize;  // results carry no variable data
        return !this->_stopping.load() && _output->pop(item, data, nullptr);
    }
    void* frontData() override { return this->_stopping.load() ? nullptr : _output->frontData(); }
    bool front(R& item) override { return !this->_stopping.load() && _output->front(item); }
    void popFront() override { _output->popFront(); }

protected:
    // A shared reference to this processor that keeps its owner alive.
    virtual std::shared_ptr<AProcessPoolUser> selfReference() = 0;
    // Run once by start().
    virtual bool prepare() { return true; }
    // Processes one item (payload: the item's variable data, or null without payloads).
    virtual bool process(T& item, void* payload) = 0;
    // Asked whenever the input has run dry; false halts the processor.
    virtual bool keepRunning() { return true; }
    // process() threw on this item, which is dropped (already counted); what: the
    // exception's text, null when it was not a standard exception. By default a line on the
    // program's error stream (FaultLines.h). Whatever this throws is ignored.
    virtual void processFailed(T& item, const char* what) {
        (void)item;
        const std::uint64_t count = failedItemCount();
        if (isFaultLineDue(count))
            writeFaultLine("an item processor's process() threw " + thrownText(what) +
                           "; the item is dropped, " + std::to_string(count) + " dropped so far");
    }

    const std::shared_ptr<IDataSource<T>>& input() const { return _input; }
    const std::shared_ptr<CDataPipe<R>>& output() const { return _output; }

private:
    using Step = void (AProcessPoolUser::*)();

    void _submit(Step step) {
        auto self = selfReference();
        AProcessPoolUser* target = self ? self.get() : this;
        const bool queued =
            this->submit([self = std::move(self), target, step] { (target->*step)(); });
        if (!queued && !_continuousMode)
            _readyFlag.set();  // the task will never run: the next notify() starts again
    }

    void* _payloadBuffer() { return _payload.empty() ? nullptr : _payload.data(); }
    // Without a server the buffer is set up by start(); a read before it finds none.
    bool _payloadMissing(const IDataSource<T>& source) const {
        return !_server && source.maxDataSize != 0 && _payload.empty();
    }
    // The bytes a read from the source needs for an item's data. The server's pipe may have
    // been opened after start(), or opened again with a larger data area.
    std::size_t _payloadSizeFor(const IDataSource<T>& source) const {
        return _server ? std::max<std::size_t>(_payload.size(), source.maxDataSize)
                       : _payload.size();
    }

    // Where items are read from: the input, or the server's pipe while the server is open.
    std::shared_ptr<IDataSource<T>> _source() {
        if (!_server)
            return _input;
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (!_server->isClosed())
                return _server->pipe();
        }
        return nullptr;
    }

    bool _popInto(IDataSource<T>& source, T& item, void* payload, std::uint32_t size) {
        return source.pop(item, payload, payload ? &size : nullptr);
    }

    bool _inputEmpty() {
        // A data pipe tells the emptiness of one copy; the reader's copy is its main copy.
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (_server) {
                const auto pipe = _server->isClosed() ? nullptr : _server->pipe();
                return !pipe || pipe->isEmpty(0);
            }
            if (_inputPipe)
                return _inputPipe->isEmpty(0);
        }
        return !_input || _input->isEmpty();
    }

    // The chain ends: ready again, unless the owner wants no more. An item that arrived after
    // the emptiness test saw the flag still clear and left it to this chain.
    void _goIdle() {
        _readyFlag.set();
        if (!keepRunning()) {
            _halted.store(true);
            return;
        }
        if (!_inputEmpty() && _readyFlag.testAndReset())
            _submit(&AProcessPoolUser::_readTask);
    }

    void _readTask() {
        if (_halted.load())
            return;
        const auto source = _source();
        if (!source) {
            if (_server)
                _goIdle();  // nothing to read from the server now
            return;
        }
        if (_payloadMissing(*source))
            return;
        // Only this chain touches the buffer: at most one of its tasks runs at a time.
        _payload.resize(_payloadSizeFor(*source));
        if (_popInto(*source, _item, _payloadBuffer(), static_cast<std::uint32_t>(_payload.size())))
            _submit(&AProcessPoolUser::_processTask);
        else
            _goIdle();
    }

    // process(), with an exception taken as the loss of this item alone.
    bool _processItem(T& item, void* payload) {
        try {
            return process(item, payload);
        } catch (const std::exception& e) {
            _itemFailed(item, e.what());
        } catch (...) {
            _itemFailed(item, nullptr);
        }
        return true;
    }

    void _itemFailed(T& item, const char* what) {
        _failedItems.fetch_add(1);
        try {
            processFailed(item, what);
        } catch (...) {
            // Counted all the same.
        }
    }

    void _processTask() {
        if (!_processItem(_item, _payloadBuffer())) {
            _halted.store(true);
            return;
        }
        if (!_inputEmpty())
            _submit(&AProcessPoolUser::_readTask);
        else
            _goIdle();
    }

    // Continuous mode: tasks may overlap on several workers, so each has its own item.
    void _readAndProcessTask() {
        if (_halted.load())
            return;
        const auto source = _source();
        if (!source && !_server)
            return;
        if (source && _payloadMissing(*source))
            return;
        auto item = std::make_unique<T>();
        std::vector<std::uint8_t> payload(source ? _payloadSizeFor(*source) : 0);
        void* data = payload.empty() ? nullptr : payload.data();
        if (!source ||
            !_popInto(*source, *item, data, static_cast<std::uint32_t>(payload.size()))) {
            _readyFlag.set();
            if (!keepRunning())
                _halted.store(true);
            return;
        }
        if (!_processItem(*item, data)) {
            _halted.store(true);
            return;
        }
        if (_inputEmpty()) {
            _readyFlag.set();
            if (!keepRunning())
                _halted.store(true);
        }
    }

    std::shared_ptr<IProcessPoolServer<T, R>> _server;  // null unless built with one
    std::shared_ptr<IDataSource<T>> _input;
    std::shared_ptr<CDataPipe<T>> _inputPipe;  // the input when it is a data pipe
    std::shared_ptr<CDataPipe<R>> _output;
    std::vector<std::uint8_t> _payload;
    T _item{};
    const bool _continuousMode;
    CEventFlag _readyFlag;
    std::atomic<bool> _halted{false};
    std::atomic<std::uint64_t> _failedItems{0};
};

}  // namespace vesk

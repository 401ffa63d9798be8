// CDataPipe: fixed-size records between threads and processes of one machine.
//
// A pipe has a name and queue copies: its main copy and one copy per reader (by copy ID).
// A writer pushes every item into every copy, so that each reader, reading its own copy,
// sees every item. Named pipes keep their copies in shared memory under the name
// queueCopyMappingName(name, copyId); unnamed and published pipes in process memory.
//
// push, pop and the tests take no lock and may run on any thread. The held item (front,
// frontData, frontWithData, popFront) is one per pipe and belongs to one thread at a time.
// Set-up (create, open, close, addQueueCopy, removeQueueCopy) may run at any time: a push or
// pop that overlaps the removal of its copy fails instead of touching released memory.
//
// A pipe may instead be fed from another process's published pipe over the network: it then
// keeps the remote link (bindRemoteLink), which open() and the destructor close.
#pragma once

#include "devlib/core/IDataSource.h"
#include "devlib/core/Identifiers.h"
#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/pipes/QueueCopy.h"
#include "devlib/pipes/RemoteLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace vesk {

// The bytes of an item that carry its content, which a push copies into a cell and a pop out
// of it (StQueueCopy::PartsOf): the whole item, unless its type says otherwise.
template <class T>
struct QueuedItemParts {
    static constexpr StQueueCopy::PartsOf partsOf = nullptr;
};

// A log message: its header, the used part of its text area (at least the first byte, the zero
// of an empty text) and the used part of its argument area. Readers go by size and argsSize, so
// the other bytes of the 4440-byte record are neither copied in nor out for every message.
template <>
struct QueuedItemParts<StLogMessage> {
    static const StQueueCopy::ItemParts* of(const void* record, StQueueCopy::ItemParts& parts) {
        const auto size =
            StQueueCopy::loadRecordField<std::uint16_t>(record, offsetof(StLogMesProps, size));
        const auto argsSize =
            StQueueCopy::loadRecordField<std::uint8_t>(record, offsetof(StLogMesProps, argsSize));
        const std::size_t text = std::clamp<std::size_t>(size, 1, StLogMessage::TextAreaSize);
        parts = {offsetof(StLogMessage, textArea) + text, offsetof(StLogMessage, argsArea),
                 argsSize};
        return &parts;
    }
    static constexpr StQueueCopy::PartsOf partsOf = &of;
};

// The record a reader gets in place of a run of items that were lost on the way (a writer that
// ended or stayed stopped inside its push): none, unless the type has one.
template <class T>
struct LostItemMarker {
    static constexpr StQueueCopy::MakeLostMarker make = nullptr;
};

// A log message: the lost-messages marker, stamped now; for more than one message it carries
// their count as its one argument (an unsigned integer), as the logging client's markers do.
template <>
struct LostItemMarker<StLogMessage> {
    static void of(void* record, std::uint64_t count = 1) {
        StLogMessage marker;
        marker.props.type = LogMesLostMarker;
        marker.props.dateTime = logDateTimeNow();
        marker.props.size = 0;
        if (count > 1) {
            const std::size_t used = CLogMesArg(count).serialize(
                std::span<std::uint8_t>(marker.args(), StLogMessage::ArgsAreaSize));
            marker.props.argsSize = static_cast<std::uint8_t>(used);
            marker.props.argCount = used != 0 ? 1 : 0;
        }
        std::memcpy(record, &marker, sizeof marker);
    }
    static constexpr StQueueCopy::MakeLostMarker make = &of;
};

template <class T>
class CDataPipe : public IDataSource<T>, public std::enable_shared_from_this<CDataPipe<T>> {
    static_assert(std::is_trivially_copyable_v<T>, "records travel as raw bytes");
    static_assert(std::is_default_constructible_v<T>, "cells start with a default record");

public:
    explicit CDataPipe(std::string name = {}, std::uint32_t copyId = 0)
        : _name(std::move(name)),
          _mainCopy(sizeof(T), copyId, QueuedItemParts<T>::partsOf, LostItemMarker<T>::make) {}
    ~CDataPipe() override {
        close();
        // Closed, not only released: the link would otherwise go on reconnecting for nobody.
        _dropRemoteLink();
        SpinGuard guard(_queueCopiesLock);
        _queueCopies.clear();
        _readerEntries.store(0);
    }
    CDataPipe(const CDataPipe&) = delete;
    CDataPipe& operator=(const CDataPipe&) = delete;

    // Only while no other operation uses the pipe, before create() or open().
    void setName(std::string name, std::uint32_t copyId) {
        _name = std::move(name);
        _mainCopy.setCopyId(copyId);
    }
    const std::string& name() const { return _name; }

    // Makes this process the owner of the pipe's copies. With publish set the pipe is entered
    // in the published-pipe registry (it must then be owned by a shared pointer) and its
    // copies live in process memory.
    bool create(std::uint32_t maxItemsCount, std::uint32_t dataCapacity = 0,
                std::uint32_t fixedItemSize = 0, bool publish = false) {
        if (maxItemsCount < QueueCopyMinItems || maxItemsCount > QueueCopyMaxItems)
            return false;
        // Refused before anything is touched: the pipe keeps its copies and items.
        std::shared_ptr<CDataPipe> self;
        if (publish && !_name.empty()) {
            self = this->weak_from_this().lock();
            if (!self)
                return false;
        }
        close();
        _published = publish;
        const T initial{};
        {
            std::lock_guard<std::mutex> lock(s_classMutex);
            if (!_mainCopy.create(_name, _inProcess(), maxItemsCount, dataCapacity, fixedItemSize,
                                  &initial)) {
                _published = false;
                return false;
            }
            this->maxDataSize = _mainCopy.maxDataSize();
        }
        _forEachQueueCopy([&](StQueueCopy& copy) {
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy.takeAllPushes();  // set up with the main copy: nothing to fill
            return copy.create(_name, _inProcess(), maxItemsCount, dataCapacity, fixedItemSize,
                               &initial);
        });
        if (self) {
            std::shared_ptr<CDataPipe> replaced;
            void (*listener)() = nullptr;
            {
                std::lock_guard<std::mutex> lock(s_classMutex);
                replaced = std::exchange(s_published.pipes[_pipeId()], std::move(self));
                listener = s_publicationListener;
            }
            // Released outside the lock: it may be the last reference to an earlier pipe of
            // the same name, whose close() takes the class mutex.
            replaced.reset();
            // Starts the service that serves published pipes to remote readers, unless it runs.
            if (listener)
                listener();
        }
        return true;
    }

    // Attaches to the main copy that another process created, waiting up to attempts × 1 ms.
    bool open(std::uint32_t attempts) {
        if (_name.empty())
            return false;
        _dropRemoteLink();
        close();
        {
            std::lock_guard<std::mutex> lock(s_classMutex);
            if (!_mainCopy.open(_name, attempts))
                return false;
            this->maxDataSize = _mainCopy.maxDataSize();
        }
        _forEachQueueCopy([&](StQueueCopy& copy) {
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy.takeAllPushes();
            return copy.open(_name, 0);
        });
        return true;
    }

    // Withdraws the pipe from the registry and removes every copy; the readers' entries stay,
    // so that a later create() or open() sets them up again under the same IDs.
    void close() {
        std::shared_ptr<CDataPipe> entry;  // kept to the end: it may be the last holder
        if (_published && !_name.empty()) {
            std::lock_guard<std::mutex> lock(s_classMutex);
            const auto it = s_published.pipes.find(_pipeId());
            if (it != s_published.pipes.end() && it->second.get() == this) {
                entry = std::move(it->second);
                s_published.pipes.erase(it);
            }
        }
        _published = false;
        // A held item is given back: its cell would otherwise stay taken for as long as this
        // process lives.
        if (_held)
            _mainCopy.release(*_held);
        _held.reset();
        _removeAll();
    }

    // Puts the item into the main copy and into every reader's copy. The result is the main
    // copy's: a full main copy still lets the readers' copies have the item, but the writer
    // learns that its own queue refused it (a retry would give the readers' copies the item
    // twice). With a fixed item size and dataSize 0, a whole fixed item size is read from data.
    // A reader's copy being filled from the main copy (addQueueCopy) neither refuses nor holds
    // up a push: the item goes into it through the filling or through the push.
    bool push(const T& item, const void* data = nullptr, std::uint32_t dataSize = 0) {
        const bool readers = _hasReaderCopies();
        if (readers && !_mainCopy.isReady())
            return false;
        std::uint64_t position = 0;
        const bool pushed = _mainCopy.push(&item, data, dataSize, !readers, &position);
        // Asked again once the main copy has placed the item: a reader's copy added meanwhile
        // decides by that position whether the item comes to it through its filling.
        if (!_hasReaderCopies() || (!pushed && !_mainCopy.isFull()))
            return pushed;
        _forEachQueueCopy([&](StQueueCopy& copy) {
            return copy.takesPush(_mainCopy, position) && copy.push(&item, data, dataSize, false);
        });
        return pushed;
    }

    // With a size pointer but no buffer, the item is taken and the size of the data it carried
    // (dropped with it) is reported.
    bool pop(T& item, void* data = nullptr, std::uint32_t* dataSize = nullptr) override {
        return _mainCopy.pop(&item, data, dataSize, true);
    }

    // Takes the oldest item of the copy copyId (0: the main copy). Items lost on the way
    // (a writer that ended or stayed stopped inside its push) come out as the type's
    // lost-items marker, when it has one, and are counted in lostItems().
    bool pop(T& item, void* data, std::uint32_t* dataSize, std::uint32_t copyId) {
        if (copyId == 0)
            return pop(item, data, dataSize);
        const auto copy = _readerCopy(copyId);
        return copy && copy->pop(&item, data, dataSize, true);
    }

    bool front(T& item) override {
        if (!_mainCopy.isReady() || !_takeHeld())
            return false;
        return _readHeld(&item, nullptr);
    }

    void* frontData() override {
        void* data = nullptr;
        if (!_mainCopy.isReady() || !_takeHeld() || !_readHeld(nullptr, &data))
            return nullptr;
        return data;
    }

    bool frontWithData(void** dataOut, T& item) override {
        if (dataOut == nullptr)
            return false;
        if (!_mainCopy.isReady()) {
            *dataOut = nullptr;
            return false;
        }
        return _takeHeld() && _readHeld(&item, dataOut);
    }

    void popFront() override {
        if (_held) {
            _mainCopy.release(*_held);
            _held.reset();
        }
    }

    // Without the class mutex: a writer that clears a full queue must not wait for another
    // pipe's set-up. A copy removed meanwhile is left alone (StQueueCopy waits for the drain).
    void clear() override {
        _mainCopy.drain();
        _forEachQueueCopy([](StQueueCopy& copy) {
            copy.drain();
            return true;
        });
    }

    bool isInitialized() override { return _mainCopy.isReady(); }

    // The main copy was opened from another process's mapping whose creator has ended, or whose
    // name now leads to another mapping: nobody serves it any more.
    bool isStale() const { return _mainCopy.isStale(); }

    using IDataSource<T>::isEmpty;
    using IDataSource<T>::isFull;

    // For copy 0 a missing main copy counts as full, so that a writer that must not lose
    // items notices; a reader's copy that is missing is neither full nor anything to read.
    virtual bool isFull(std::uint32_t copyId) {
        if (copyId == 0)
            return !_mainCopy.isReady() || _mainCopy.isFull();
        const auto copy = _readerCopy(copyId);
        return copy && copy->isReady() && copy->isFull();
    }

    virtual bool isEmpty(std::uint32_t copyId) {
        if (copyId == 0)
            return !_mainCopy.isReadyToRead() || _mainCopy.isEmpty();
        const auto copy = _readerCopy(copyId);
        return !copy || !copy->isReadyToRead() || copy->isEmpty();
    }

    // Items this process's reads of the copy copyId (0: the main copy) gave up or lost.
    std::uint64_t lostItems(std::uint32_t copyId = 0) {
        if (copyId == 0)
            return _mainCopy.lostItems();
        const auto copy = _readerCopy(copyId);
        return copy ? copy->lostItems() : 0;
    }

    // Gives a reader its own copy under copyId, starting with the main copy's backlog. A copy
    // of that ID that is open already is shared: true, nothing changes.
    bool addQueueCopy(std::uint32_t copyId) { return _addQueueCopy(copyId, false); }

    // As addQueueCopy, for a reader that must have the copy to itself: false when a copy of
    // that ID is open already (another reader uses it).
    bool claimQueueCopy(std::uint32_t copyId) { return _addQueueCopy(copyId, true); }

    bool removeQueueCopy(std::uint32_t copyId) {
        if (copyId == 0)
            return false;
        const auto copy = _readerCopy(copyId);
        if (!copy)
            return false;
        std::lock_guard<std::mutex> lock(s_classMutex);
        copy->remove();
        return true;
    }

    // As removeQueueCopy, and the ID's entry goes too: for a reader that is gone for good
    // (a remote reader whose connection ended), so that readers coming and going under ever
    // new IDs leave nothing behind for the writers to walk.
    bool dropQueueCopy(std::uint32_t copyId) {
        if (!removeQueueCopy(copyId))
            return false;
        SpinGuard guard(_queueCopiesLock);
        const auto it = _queueCopies.find(copyId);
        if (it != _queueCopies.end() && !it->second->isOpen()) {
            _queueCopies.erase(it);
            _readerEntries.fetch_sub(1);
        }
        return true;
    }

    // Keeps the link that feeds this pipe from a remote pipe, closing one kept before.
    void bindRemoteLink(std::shared_ptr<IDataPipeRemoteLink> link) {
        _dropRemoteLink();
        std::lock_guard<std::mutex> lock(s_classMutex);
        _remoteConnection = std::move(link);
        _remoteBound.store(_remoteConnection != nullptr);
    }
    bool isRemoteBound() const { return _remoteBound.load(); }
    // A value the pipe's owner keeps with the remote link; 0 again whenever the link is dropped
    // (open(), a new link, destruction).
    std::int32_t remoteValue() const {
        std::lock_guard<std::mutex> lock(s_classMutex);
        return _remoteValue;
    }
    void setRemoteValue(std::int32_t value) {
        std::lock_guard<std::mutex> lock(s_classMutex);
        _remoteValue = value;
    }

    std::uint32_t maxItemsCount() { return _mainCopy.isReady() ? _mainCopy.maxItemsCount() : 0; }
    std::uint32_t dataCapacity() { return _mainCopy.isReady() ? _mainCopy.dataCapacity() : 0; }
    std::uint32_t fixedItemSize() { return _mainCopy.isReady() ? _mainCopy.fixedItemSize() : 0; }

    // The published pipe whose name hashes (stringHash, kind 0) to pipeId.
    static std::shared_ptr<CDataPipe> findPublishedPipe(std::uint32_t pipeId) {
        std::lock_guard<std::mutex> lock(s_classMutex);
        const auto it = s_published.pipes.find(pipeId);
        return it == s_published.pipes.end() ? nullptr : it->second;
    }

    static std::int32_t publishedPipeCount() {
        std::lock_guard<std::mutex> lock(s_classMutex);
        return static_cast<std::int32_t>(s_published.pipes.size());
    }

    // Called after every publication, outside the class mutex; the component that serves
    // published pipes to remote readers registers itself here. Null: none.
    static void setPublicationListener(void (*listener)()) {
        std::lock_guard<std::mutex> lock(s_classMutex);
        s_publicationListener = listener;
    }

private:
    // How long the filling of a reader's copy waits for an item whose writer has taken its
    // place but not finished it; only a writer that died in between makes it wait that long.
    static constexpr std::chrono::milliseconds FillWaitForWriters{1000};

    bool _addQueueCopy(std::uint32_t copyId, bool exclusive) {
        if (copyId == 0)
            return false;
        std::shared_ptr<StQueueCopy> copy;
        {
            SpinGuard guard(_queueCopiesLock);
            auto& entry = _queueCopies[copyId];
            if (!entry) {
                entry = std::make_shared<StQueueCopy>(
                    sizeof(T), copyId, QueuedItemParts<T>::partsOf, LostItemMarker<T>::make);
                _readerEntries.fetch_add(1);
            }
            copy = entry;
        }
        if (copy->isOpen() && !copy->isStale())
            return !exclusive;
        // One add at a time per pipe; a second add of the same ID finds the copy open here.
        std::lock_guard<std::mutex> adding(_addMutex);
        if (copy->isOpen()) {
            if (!copy->isStale())
                return !exclusive;
            // Its reader has ended, or made its copy anew under the same ID: this one is read by
            // nobody. Let it go, and attach to the new one when there is one.
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy->remove();
        }
        if (!_mainCopy.isReady())
            return false;
        // Pushes leave the new copy alone until its filling decides from which item on they
        // bring theirs.
        copy->skipPushes();
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy->setCopyId(copyId);
            if (_mainCopy.isAttached()) {
                ready = copy->open(_name, 0, true);
            } else if (_mainCopy.isOwner()) {
                const T initial{};
                ready = copy->create(_name, _inProcess(), _mainCopy.maxItemsCount(),
                                     _mainCopy.dataCapacity(), _mainCopy.fixedItemSize(), &initial);
            }
        }
        if (!ready)
            return false;
        // Marked as being filled (state 2), so that its readers wait for the backlog. One that
        // another writer is filling is waited for while that writer may be at it, and taken
        // over once it has ended, stays stopped or runs on past the limits; the caller may try
        // again when it is still being filled after that.
        if (!_beginFill(*copy)) {
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy->remove();
            return false;
        }
        // Outside the class mutex: the filling takes nothing from other pipes' set-up.
        copy->fillFrom(_mainCopy, FillWaitForWriters);
        copy->endFill();
        return copy->isOpen();
    }

    bool _beginFill(StQueueCopy& copy) {
        const auto deadline =
            std::chrono::steady_clock::now() + StQueueCopy::RunningLimit + FillWaitForWriters;
        for (;;) {
            if (copy.beginFill())
                return true;
            if (copy.state() != 2 || std::chrono::steady_clock::now() > deadline)
                return false;
            if (!copy.recoverFill())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Closes the remote link outside the class mutex: its close waits for the network side.
    void _dropRemoteLink() {
        std::shared_ptr<IDataPipeRemoteLink> link;
        {
            std::lock_guard<std::mutex> lock(s_classMutex);
            link = std::move(_remoteConnection);
            _remoteConnection.reset();
            _remoteBound.store(false);
            if (link)
                _remoteValue = 0;
        }
        if (link)
            link->close();
    }

    class SpinGuard {
    public:
        // Waits by reading, not by compare-exchanges: with many writers walking the copies,
        // a waiter that keeps writing the word holds off the one that would release it.
        explicit SpinGuard(std::atomic<std::int32_t>& lock) : _lock(lock) {
            for (;;) {
                std::int32_t expected = 0;
                if (_lock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                    return;
                while (_lock.load(std::memory_order_relaxed) != 0) {
                }
            }
        }
        ~SpinGuard() { _lock.store(0, std::memory_order_release); }
        SpinGuard(const SpinGuard&) = delete;
        SpinGuard& operator=(const SpinGuard&) = delete;

    private:
        std::atomic<std::int32_t>& _lock;
    };

    bool _inProcess() const { return _name.empty() || _published; }
    std::uint32_t _pipeId() const { return static_cast<std::uint32_t>(stringHash(_name, 0)); }

    // Mirrors whether _queueCopies has entries, so that a push need not take the spin lock.
    // Sequentially consistent with the main copy's write position: see push.
    bool _hasReaderCopies() const { return _readerEntries.load() != 0; }

    std::shared_ptr<StQueueCopy> _readerCopy(std::uint32_t copyId) {
        SpinGuard guard(_queueCopiesLock);
        const auto it = _queueCopies.find(copyId);
        return it == _queueCopies.end() ? nullptr : it->second;
    }

    // Visits the readers' copies in ascending ID order, one map step per spin-lock hold; the
    // walk resumes after the last ID seen, so entries may come and go meanwhile.
    template <class F>
    bool _forEachQueueCopy(F&& visit) {
        bool any = false;
        bool all = true;
        std::optional<std::uint32_t> last;
        for (bool more = true; more;) {
            std::shared_ptr<StQueueCopy> copy;
            {
                SpinGuard guard(_queueCopiesLock);
                const auto it = last ? _queueCopies.upper_bound(*last) : _queueCopies.begin();
                if (it == _queueCopies.end())
                    break;
                last = it->first;
                copy = it->second;
                // Seen in the same step: the last entry needs no step of its own.
                more = std::next(it) != _queueCopies.end();
            }
            any = true;
            if (!visit(*copy))
                all = false;
        }
        return any && all;
    }

    void _removeAll() {
        {
            std::lock_guard<std::mutex> lock(s_classMutex);
            _mainCopy.remove();
        }
        _forEachQueueCopy([](StQueueCopy& copy) {
            std::lock_guard<std::mutex> lock(s_classMutex);
            copy.remove();
            return true;
        });
    }

    bool _takeHeld() {
        if (_held)
            return true;
        StQueueCopy::Held held;
        if (!_mainCopy.hold(held))
            return false;
        _held = held;
        return true;
    }

    // A held item whose copy was removed or set up again is forgotten, and the next one taken.
    bool _readHeld(void* item, void** data) {
        if (_mainCopy.readHeld(*_held, item, data))
            return true;
        _held.reset();
        return _takeHeld() && _mainCopy.readHeld(*_held, item, data);
    }

    // One per record type: set-up, removal and draining of copies and the registry.
    static inline std::mutex s_classMutex;
    // Published pipes by pipe ID. At exit the pipes still entered are destroyed after the map
    // has been emptied, since their close() looks themselves up in it.
    struct Registry {
        std::map<std::uint32_t, std::shared_ptr<CDataPipe>> pipes;
        ~Registry() {
            auto doomed = std::move(pipes);
            pipes.clear();
        }
    };
    static inline Registry s_published;
    static inline void (*s_publicationListener)() = nullptr;

    std::string _name;
    bool _published = false;
    std::map<std::uint32_t, std::shared_ptr<StQueueCopy>> _queueCopies;
    std::atomic<std::int32_t> _queueCopiesLock{0};
    std::atomic<std::size_t> _readerEntries{0};
    StQueueCopy _mainCopy;
    std::optional<StQueueCopy::Held> _held;
    // Serialises the adding of readers' copies to this pipe; never taken by push or pop.
    std::mutex _addMutex;
    // The link that feeds this pipe from a remote pipe and the value kept with it; changed
    // under the class mutex.
    std::shared_ptr<IDataPipeRemoteLink> _remoteConnection;
    std::int32_t _remoteValue = 0;
    std::atomic<bool> _remoteBound{false};
};

}  // namespace vesk

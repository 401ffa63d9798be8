// CPublishedPipeServer<R>: the data-pipe server of one published pipe of log messages, in the
// form an item processor (AProcessPoolUser) takes instead of an input.
//
// open() creates the pipe under the server's name with the publish flag, so that the
// process's data-pipe server (DataPipeServer.h) serves it to remote readers over TCP, each
// with a copy of its own; the processor reads the same items from the pipe's main copy. The
// owner pushes its items into pipe() and then notifies the processor. close() withdraws the
// pipe: from then on the server is closed and the processor reads nothing. The processor's
// output pipe, handed over when it starts, is kept for the owner (outputPipe()).
//
// Every operation may be called from any thread.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/net/DataPipeServer.h"
#include "devlib/pipes/DataPipe.h"
#include "devlib/pool/ProcessPoolServer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vesk {

template <class R>
class CPublishedPipeServer : public IProcessPoolServer<StLogMessage, R> {
public:
    using Pipe = CDataPipe<StLogMessage>;

    explicit CPublishedPipeServer(std::string name) : _name(std::move(name)) {}
    ~CPublishedPipeServer() override { close(); }
    CPublishedPipeServer(const CPublishedPipeServer&) = delete;
    CPublishedPipeServer& operator=(const CPublishedPipeServer&) = delete;

    // Creates and publishes the pipe (CDataPipe::create with publish), replacing one opened
    // before. False, and closed, when the name is empty or the pipe cannot be made. Remote
    // readers reach it while the process's data-pipe server runs (dataPipeServer()).
    bool open(std::uint32_t maxItemsCount, std::uint32_t dataCapacity = 0,
              std::uint32_t fixedItemSize = 0) {
        close();
        if (_name.empty())
            return false;
        auto pipe = std::make_shared<Pipe>(_name, 0);
        if (!pipe->create(maxItemsCount, dataCapacity, fixedItemSize, true))
            return false;
        std::lock_guard<std::mutex> lock(_mutex);
        _pipe = std::move(pipe);
        return true;
    }

    // Withdraws the pipe from the remote readers and the processor; its items go with it.
    void close() {
        std::shared_ptr<Pipe> pipe;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            pipe = std::move(_pipe);
        }
        if (pipe)
            pipe->close();
    }

    std::string name() const override { return _name; }

    std::shared_ptr<Pipe> pipe() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pipe;
    }

    // Not opened, or closed.
    bool isClosed() override { return pipe() == nullptr; }

    void acceptPipe(std::shared_ptr<CDataPipe<R>> output) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _output = std::move(output);
    }

    // The output pipe of the processor built with this server; null before it started.
    std::shared_ptr<CDataPipe<R>> outputPipe() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _output;
    }

private:
    const std::string _name;
    mutable std::mutex _mutex;
    std::shared_ptr<Pipe> _pipe;
    std::shared_ptr<CDataPipe<R>> _output;
};

}  // namespace vesk

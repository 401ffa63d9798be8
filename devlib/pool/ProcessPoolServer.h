// IProcessPoolServer<T, R>: what an item processor built with a data-pipe server instead of an
// input (ProcessPoolUser.h) relies on: the pipe the server publishes, from which the processor
// reads its items; whether the server is closed; and the acceptance of the processor's output
// pipe, which the processor names after the server and hands over when it starts.
//
// The processor asks pipe() and isClosed() from its pool's worker while the owner writes into
// the pipe on its own threads: implementations answer from any thread.
#pragma once

#include "devlib/pipes/DataPipe.h"

#include <memory>
#include <string>

namespace vesk {

template <class T, class R>
class IProcessPoolServer {
public:
    virtual ~IProcessPoolServer() = default;

    virtual std::string name() const = 0;
    // The published pipe; null while the server has none.
    virtual std::shared_ptr<CDataPipe<T>> pipe() = 0;
    // A closed server's pipe gives the processor nothing.
    virtual bool isClosed() = 0;
    // Takes the processor's output pipe (at the processor's start).
    virtual void acceptPipe(std::shared_ptr<CDataPipe<R>> output) = 0;
};

}  // namespace vesk

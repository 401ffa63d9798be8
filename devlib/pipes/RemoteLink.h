// The link through which a data pipe reads another process's published pipe over the network.
//
// The pipe only keeps the link and closes it when the pipe is opened anew or destroyed; the
// network side (devlib/net) implements it and pushes what it receives into the pipe.
#pragma once

namespace vesk {

class IDataPipeRemoteLink {
public:
    virtual ~IDataPipeRemoteLink() = default;
    // Ends the link; may be called from any thread, and again (then it does nothing).
    virtual void close() = 0;
};

}  // namespace vesk

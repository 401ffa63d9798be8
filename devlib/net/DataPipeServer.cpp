#include "devlib/net/DataPipeServer.h"

#include <mutex>

namespace vesk {

namespace {

struct ServerState {
    std::mutex mutex;
    StTcpServerSettings settings{.port = DataPipeServerPort};
    std::shared_ptr<CDataPipeServer<StLogMessage>> server;
};

// Made at its first use, which comes after the pipe registry exists, so that the server and
// its connections (which hold published pipes) are gone before the registry at exit.
ServerState& state() {
    static ServerState s;
    return s;
}

void onPublication() {
    startDataPipeServer();
}

}  // namespace

// Referenced by the linker option of this library, so that every program that links it
// registers the server with the pipes, whatever else of it the program uses.
extern "C" const bool vesk_data_pipe_server_listener = [] {
    CDataPipe<StLogMessage>::setPublicationListener(&onPublication);
    return true;
}();

StTcpServerSettings dataPipeServerSettings() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

void setDataPipeServerSettings(const StTcpServerSettings& settings) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = settings;
}

std::shared_ptr<CDataPipeServer<StLogMessage>> dataPipeServer() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.server;
}

bool startDataPipeServer() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.server)
        return true;
    try {
        s.server = std::make_shared<CDataPipeServer<StLogMessage>>(s.settings, false);
    } catch (const std::exception&) {
        // Nobody to tell: the server's log is off. The pipe stays published for readers in
        // this process, and the next publication tries again.
        return false;
    }
    return true;
}

}  // namespace vesk

// Helper of the process tests: publishes a data pipe of log messages in its own process and
// serves it over TCP, driven line by line through its standard input:
//   publish NAME CAPACITY IDS   publishes the pipe (server on 127.0.0.1, a port the system
//                               picks); IDS, comma-separated, are the readers it must not
//                               overrun. Answers "PORT n".
//   push COUNT                  pushes the next COUNT numbered messages, each only once no
//                               reader's copy is full; answers "OK n".
//   quit                        answers "OK 1" and ends.
// The pipe's own copy is emptied after every push, as its local consumer would: a reader that
// connects anew then starts without a backlog.
#include "devlib/net/DataPipeServer.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;

StLogMessage numbered(std::int32_t number) {
    StLogMessage m;
    m.props.type = LogMesInfo;
    m.props.dumpID = number;
    const std::string text = "message " + std::to_string(number);
    std::memcpy(m.textArea, text.data(), text.size());
    m.props.size = static_cast<std::uint16_t>(text.size() + 1);
    return m;
}

}  // namespace

int main() {
    std::shared_ptr<CDataPipe<StLogMessage>> pipe;
    std::vector<std::uint32_t> readers;
    std::int32_t next = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "publish") {
            std::string name;
            std::uint32_t capacity = 0;
            std::string ids;
            in >> name >> capacity >> ids;
            std::istringstream list(ids);
            for (std::string id; std::getline(list, id, ',');)
                readers.push_back(static_cast<std::uint32_t>(std::stoul(id)));
            setDataPipeServerSettings({.address = "127.0.0.1", .port = 0});
            pipe = std::make_shared<CDataPipe<StLogMessage>>(name, 0);
            const bool ok = pipe->create(capacity, 0, 0, true);
            const auto server = dataPipeServer();  // started by the publication
            std::cout << "PORT " << (ok && server ? server->port() : 0) << std::endl;
        } else if (command == "push" && pipe) {
            long count = 0;
            in >> count;
            long pushed = 0;
            for (; pushed < count; ++pushed) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                bool room = false;
                while (!room && std::chrono::steady_clock::now() < deadline) {
                    room = true;
                    for (std::uint32_t id : readers)
                        room = room && !pipe->isFull(id);
                    if (!room)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!room)
                    break;
                pipe->push(numbered(next++));
                StLogMessage own;
                pipe->pop(own);
            }
            std::cout << "OK " << pushed << std::endl;
        } else if (command == "quit") {
            std::cout << "OK 1" << std::endl;
            break;
        } else {
            std::cout << "ERROR" << std::endl;
        }
    }
    if (pipe)
        pipe->close();
    return 0;
}

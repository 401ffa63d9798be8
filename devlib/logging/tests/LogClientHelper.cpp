// A program that logs through CLogFileUser, driven line by line from its standard input.
//
// Copied beside the stand-in log server, it finds (or starts) the server in its own folder.
// Each command gets one answer line: "OK" and the result, or "ERR" and why.
//   timings <watchdog> <silence> <stop> <start> <retry> <request> <connect>   supervision, ms
//   open <slot> <enabled> <name>      a log user with its own proxy log file
//   openv <slot> <enabled> <module> <version> <name>   the same with a module and version
//   together <count> <name>           slots 1..count opened at once from as many threads
//   close <slot>
//   msg <slot> <type> <text>          writeMessage(type, text)
//   many <slot> <count> <text>        count messages "<text> <i>" of type 1; answers successes
//   args <slot> <type> <int> <word> <text>   writeMessage with two arguments
//   long <slot> <type> <length>       a text of that many pattern characters
//   dump <slot> <size> <format>       writeBigDump of that many pattern bytes
//   chunks <slot> <size>              writeDataChunks of that many pattern bytes
//   desc <slot> <text>                setDescription
//   perf <slot>                       counter 0 reports a period: 3 calls, data 10 and 30
//   info <slot>                       sendLogFileInfo again
//   stop <slot>                       stopChannel, waiting for the answer
//   stream <slot> <text>              a thread writes "<text> <i>" (type 1) once a millisecond
//   endstream                         ends it; answers one character per write, 1 for true
//   textlog <file> <text>             CLogFileUser::appendToTextLog
//   state                             the module record's state
//   quit
#include "devlib/logging/LogFileProxy.h"
#include "devlib/logging/LogFileUser.h"
#include "devlib/logging/tests/LogTestPatterns.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;

class User : public CLogFileUser {
public:
    User(const std::string& name, bool enabled, const std::string& module = "",
         const std::string& version = "")
        : CLogFileUser(name, enabled, module, version, true) {}

    CLogFileProxy& proxy() { return static_cast<CLogFileProxy&>(*_logFile); }

    bool reportPeriod() {
        setCounter(0, "Calls", 0x00FF00);
        addData(0, 10);
        addData(0, 30);
        countCall(0);
        countCall(0);
        // The period is over: the third call reports it.
        _counters[0].periodStartNs -= (ReportPeriodSec + 1) * 1000000000LL;
        return countCall(0);
    }
};

// A module writing steadily from a thread of its own; the result of each write is kept.
class Stream {
public:
    Stream(ALogFile& log, std::string text)
        : _thread([this, &log, text = std::move(text)] { run(log, text); }) {}
    ~Stream() { end(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::string end() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        return _results;
    }

private:
    void run(ALogFile& log, const std::string& text) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !_stop.load(); ++i) {
            _results += log.writeMessage(1, text + " " + std::to_string(i)) ? '1' : '0';
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> _stop{false};
    std::string _results;
    std::thread _thread;
};

std::string restOf(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);
    return rest;
}

}  // namespace

int main() {
    std::map<int, std::unique_ptr<User>> users;
    std::unique_ptr<Stream> stream;  // declared after the users: it ends before them
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        int slot = 0;
        std::ostringstream reply;
        const auto user = [&]() -> User* {
            in >> slot;
            const auto it = users.find(slot);
            return it == users.end() ? nullptr : it->second.get();
        };
        if (command == "quit") {
            std::cout << "OK" << std::endl;
            break;
        } else if (command == "timings") {
            StProxyModule::Timings t;
            in >> t.watchdogIntervalMs >> t.silenceLimitMs >> t.restartStopTimeoutMs >>
                t.restartStartTimeoutMs >> t.restartRetryDelayMs >> t.requestTimeoutMs >>
                t.connectTimeoutMs;
            t.keepAliveIntervalMs = t.watchdogIntervalMs;
            StProxyModule::setTimingsForTests(t);
            reply << "OK";
        } else if (command == "open") {
            int enabled = 0;
            in >> slot >> enabled;
            users[slot] = std::make_unique<User>(restOf(in), enabled != 0);
            reply << "OK " << users[slot]->logFile()->isEnabled();
        } else if (command == "together") {
            int count = 0;
            in >> count;
            const std::string name = restOf(in);
            std::vector<std::unique_ptr<User>> made(static_cast<std::size_t>(count));
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&, i] {
                    made[static_cast<std::size_t>(i)] =
                        std::make_unique<User>(name + std::to_string(i + 1), true);
                });
            for (auto& t : threads)
                t.join();
            int created = 0;
            for (int i = 0; i < count; ++i) {
                created += made[static_cast<std::size_t>(i)]->proxy().channel()->isCreated();
                users[i + 1] = std::move(made[static_cast<std::size_t>(i)]);
            }
            reply << "OK " << created;
        } else if (command == "openv") {
            int enabled = 0;
            std::string module;
            std::string version;
            in >> slot >> enabled >> module >> version;
            users[slot] = std::make_unique<User>(restOf(in), enabled != 0, module, version);
            reply << "OK " << users[slot]->logFile()->isEnabled();
        } else if (command == "close") {
            in >> slot;
            stream.reset();
            reply << "OK " << users.erase(slot);
        } else if (command == "endstream") {
            reply << "OK " << (stream ? stream->end() : std::string("-"));
            stream.reset();
        } else if (command == "textlog") {
            std::string file;
            in >> file;
            CLogFileUser::appendToTextLog(file, restOf(in));
            reply << "OK";
        } else if (command == "state") {
            const auto m = StProxyModule::instance();
            reply << "OK connected=" << m->isConnected() << " pending=" << m->isRestartPending()
                  << " generation=" << m->restartGeneration() << " channels=" << m->channelCount()
                  << " supervisor=" << m->isSupervisorRunning()
                  << " started=" << m->isStartedByThisProcess() << " pid=" << m->processId()
                  << " refused=" << m->refusedAnswers();
        } else if (User* u = user(); u == nullptr) {
            reply << "ERR no log in slot " << slot << " for: " << line;
        } else {
            ALogFile& log = *u->logFile();
            int type = 0;
            if (command == "msg") {
                in >> type;
                reply << "OK " << log.writeMessage(type, restOf(in));
            } else if (command == "many") {
                int count = 0;
                in >> count;
                const std::string text = restOf(in);
                int written = 0;
                for (int i = 0; i < count; ++i)
                    written += log.writeMessage(1, text + " " + std::to_string(i)) ? 1 : 0;
                reply << "OK " << written;
            } else if (command == "args") {
                int number = 0;
                std::string word;
                in >> type >> number >> word;
                const std::string text = restOf(in);
                reply << "OK "
                      << log.writeMessage(type, text.data(), static_cast<int>(text.size()),
                                          CLogMesArg(number), CLogMesArg(word));
            } else if (command == "long") {
                std::size_t length = 0;
                in >> type >> length;
                const std::string text = test::patternText(length);
                reply << "OK "
                      << log.writeMessage(type, text.data(), static_cast<int>(text.size()), nullptr,
                                          0, ALogFile::TextFormat);
            } else if (command == "dump") {
                unsigned size = 0;
                int format = 0;
                in >> size >> format;
                const auto bytes = test::patternBytes(size);
                reply << "OK " << log.writeBigDump(bytes.data(), size, format);
            } else if (command == "chunks") {
                unsigned size = 0;
                in >> size;
                const auto bytes = test::patternBytes(size);
                reply << "OK " << log.writeDataChunks(bytes.data(), size);
            } else if (command == "desc") {
                reply << "OK " << log.setDescription(restOf(in));
            } else if (command == "perf") {
                reply << "OK " << u->reportPeriod();
            } else if (command == "info") {
                reply << "OK " << u->proxy().sendLogFileInfo();
            } else if (command == "stream") {
                stream.reset();
                stream = std::make_unique<Stream>(log, restOf(in));
                reply << "OK";
            } else if (command == "stop") {
                reply << "OK " << u->proxy().channel()->stopChannel(true, 5000);
            } else {
                reply << "ERR unknown command: " << line;
            }
        }
        std::cout << reply.str() << std::endl;
    }
    stream.reset();
    users.clear();
    return 0;
}

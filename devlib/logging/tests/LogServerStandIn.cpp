// A stand-in for the installation's log server, built from the library's own pipes and records.
//
// Copied into a test's folder under the name "VeskLogServer", it is started (or found) there by
// the logging client. It creates its request pipe, answers module and channel requests, and
// appends every record that arrives on a channel's input pipe to "<name>.received" beside it:
// the client's channel id (int32) followed by the 4440-byte record. What it was asked is
// written as one text line per request to "<name>.events", each line beginning with its pid.
//
// "<name>.control" beside it switches its behaviour while it runs; each line is a word and the
// pid it applies to, 0 for every stand-in (those started afterwards included):
//   silent <pid>       no answers to watchdog requests
//   garbage <pid>      watchdog answers with a data size out of range
//   deaf <pid>         termination requests are ignored
//   hold <pid>         nothing is taken out of the channels' input pipes
//   stuck <pid>        stop requests are answered with the channel still running
//   stallcreate <pid>  channel creations wait unanswered while the mode lasts (event
//                      CREATE_STALLED), and are handled once it is lifted
//   stallstart <pid>   the same for channel starts (event START_STALLED)
//   endafterstart <pid>  ends at once, as a crash would, after answering a channel's start
//                      (event ENDING)
//   nopipe <pid>       (read as it starts) never creates its request pipe
// Each change of its modes is written as an event "MODES" followed by the words.
// Started with "--open-to-others" it makes its request pipe's shared memory readable by other
// users. It ends on a termination request, on SIGTERM, or when its folder is removed, and
// closes its pipes as it ends, so that their shared memory goes. As it starts it removes the
// channel pipes that killed stand-ins left behind, and the response pipes of killed clients.
#include "devlib/core/Identifiers.h"
#include "devlib/core/LogMessage.h"
#include "devlib/core/ProgramPaths.h"
#include "devlib/logging/ModuleRecords.h"
#include "devlib/pipes/DataPipe.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t RequestQueueItems = 4096;
constexpr std::uint32_t InputQueueItems = 1024;

// Set by SIGTERM; the main loop ends and the pipes close.
volatile sig_atomic_t g_terminated = 0;

extern "C" void onTerminate(int) {
    g_terminated = 1;
}

class StandIn {
public:
    explicit StandIn(bool openToOthers)
        : _openToOthers(openToOthers),
          _dir(getExeDir()),
          _name(getExeName()),
          _pid(platform::currentProcessId()),
          _requests(moduleRequestPipeName(_dir, _name), 0) {}

    int run() {
        readControl();
        if (_noPipe) {
            event("START_WITHOUT_PIPE");
            while (fs::exists(_dir) && !g_terminated)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return 0;
        }
        // Channel pipes of a stand-in that was killed, and response pipes of clients that
        // were, are nobody's any more.
        removeAbandonedQueueCopies(ChannelPipePrefix);
        removeAbandonedQueueCopies(moduleResponsePipePrefix(_dir, _name));
        if (!_requests.create(RequestQueueItems)) {
            event("CANNOT_CREATE");
            return 1;
        }
        if (_openToOthers) {
            const std::string shm =
                "/dev/shm" + platform::sharedMemoryName(queueCopyMappingName(_requests.name(), 0));
            ::chmod(shm.c_str(), 0644);
        }
        event("START");
        auto lastControl = Clock::now() - std::chrono::seconds(1);
        while (!g_terminated) {
            if (Clock::now() - lastControl > std::chrono::milliseconds(20)) {
                lastControl = Clock::now();
                if (!fs::exists(_dir))
                    return 0;
                readControl();
                if (!releaseHeld())
                    return 0;
            }
            bool busy = false;
            StModuleChanReq record;
            // A client that has gone leaves requests whose answers wait for its pipe: not
            // once the stand-in is to end.
            for (int n = 0; n < 256 && !g_terminated && _requests.pop(record); ++n) {
                busy = true;
                if (!handle(record))
                    return 0;
            }
            if (!_hold) {
                for (auto& [id, channel] : _channels)
                    busy = drain(id, channel) || busy;
            }
            if (!busy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

private:
    struct Channel {
        std::int32_t clientID = 0;
        std::int32_t moduleID = 0;
        std::shared_ptr<CDataPipe<StLogMessage>> input;
    };

    std::string file(const char* suffix) const { return _dir + _name + suffix; }

    void event(const std::string& text) {
        std::ofstream out(file(".events"), std::ios::app);
        out << _pid << ' ' << text << '\n';
    }

    void readControl() {
        std::ifstream in(file(".control"));
        std::set<std::string> modes;
        std::string word;
        long pid = 0;
        while (in >> word >> pid) {
            if (pid == _pid || pid == 0)
                modes.insert(word);
        }
        if (modes != _modes) {
            _modes = modes;
            std::string words;
            for (const auto& m : modes)
                words += ' ' + m;
            event("MODES" + words);
        }
        _noPipe = modes.count("nopipe") != 0;
        _silent = modes.count("silent") != 0;
        _garbage = modes.count("garbage") != 0;
        _deaf = modes.count("deaf") != 0;
        _hold = modes.count("hold") != 0;
        _stuck = modes.count("stuck") != 0;
        _stallCreate = modes.count("stallcreate") != 0;
        _stallStart = modes.count("stallstart") != 0;
        _endAfterStart = modes.count("endafterstart") != 0;
    }

    std::shared_ptr<CDataPipe<StModuleChanResp>> responsePipe(std::int32_t clientID) {
        auto& pipe = _responses[clientID];
        if (!pipe)
            pipe = std::make_shared<CDataPipe<StModuleChanResp>>(
                moduleResponsePipeName(_dir, _name, clientID), 0);
        if (!pipe->isInitialized())
            pipe->open(200);
        return pipe;
    }

    void answer(std::int32_t clientID, const StModuleChanResp& response) {
        auto pipe = responsePipe(clientID);
        if (pipe->push(response))
            return;
        if (g_terminated)
            return;
        // The client may have made its response pipe anew (after a restart of ours).
        pipe->open(200);
        if (!pipe->push(response))
            event("ANSWER_LOST " + std::to_string(response.code));
    }

    static StModuleChanResp reply(std::int32_t code, std::int32_t channelID, bool ok) {
        StModuleChanResp r;
        r.code = code;
        r.channelID = channelID;
        r.result = ok ? 1 : 0;
        return r;
    }

    static std::string hex(std::span<const std::uint8_t> bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (std::uint8_t b : bytes) {
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s.empty() ? "-" : s;
    }

    bool stalled(std::int32_t code) const {
        return (code == MODULE_REQ_CREATE && _stallCreate) ||
               (code == CHAN_REQ_START && _stallStart);
    }

    // Handles the held requests whose stall has been lifted, in their order; false when the
    // stand-in is to end.
    bool releaseHeld() {
        for (auto it = _held.begin(); it != _held.end();) {
            if (stalled(it->code)) {
                ++it;
                continue;
            }
            const StModuleChanReq record = *it;
            it = _held.erase(it);
            if (!handle(record))
                return false;
        }
        return true;
    }

    // False when the stand-in is to end.
    bool handle(const StModuleChanReq& record) {
        const auto request = readModuleRequest(record);
        if (!request) {
            event("REFUSED " + std::to_string(record.code));
            return true;
        }
        const std::int32_t client = request->clientID;
        const std::int32_t ch = request->channelID;
        std::ostringstream line;
        line << client << ' ' << ch << ' ' << int(request->moduleStarted) << ' '
             << int(request->clientFlag);
        if (stalled(request->code)) {
            event((request->code == MODULE_REQ_CREATE ? "CREATE_STALLED " : "START_STALLED ") +
                  line.str());
            _held.push_back(record);
            return true;
        }
        switch (request->code) {
            case MODULE_REQ_CREATE: {
                if (auto old = _channels.find(ch); old != _channels.end()) {
                    drain(ch, old->second);
                    _channels.erase(old);
                }
                Channel channel;
                channel.clientID = client;
                channel.moduleID = static_cast<std::int32_t>(generateUniqueId());
                channel.input = std::make_shared<CDataPipe<StLogMessage>>(
                    channelPipeName(channel.moduleID, EChannelPipe::Input1), 0);
                const bool ok = channel.input->create(InputQueueItems);
                event("CREATE " + line.str() + ' ' + std::to_string(channel.moduleID) + ' ' +
                      hex(request->data));
                if (ok) {
                    StModuleChanResp open = reply(MODULE_REQ_OPEN_CHAN, ch, true);
                    open.value = channel.moduleID;
                    answer(client, open);
                    _channels[ch] = std::move(channel);
                }
                answer(client, reply(MODULE_REQ_CREATE, ch, ok));
                break;
            }
            case CHAN_REQ_SETPARAMS:
                event("SETPARAMS " + line.str());
                answer(client, reply(CHAN_REQ_SETPARAMS, ch, _channels.count(ch) != 0));
                break;
            case CHAN_REQ_START: {
                event("START_CHANNEL " + line.str());
                StModuleChanResp r = reply(CHAN_REQ_START, ch, _channels.count(ch) != 0);
                r.running = r.result == 1 ? 1 : 0;
                answer(client, r);
                if (_endAfterStart) {
                    event("ENDING");
                    // As a crash would: nothing is closed or removed.
                    std::_Exit(1);
                }
                break;
            }
            case CHAN_REQ_STOP: {
                event("STOP " + line.str());
                StModuleChanResp r = reply(CHAN_REQ_STOP, ch, true);
                r.running = _stuck ? 1 : 0;
                answer(client, r);
                break;
            }
            case CHAN_REQ_DELETE:
                event("DELETE " + line.str());
                if (auto it = _channels.find(ch); it != _channels.end()) {
                    drain(ch, it->second);
                    _channels.erase(it);
                }
                answer(client, reply(CHAN_REQ_DELETE, ch, true));
                break;
            case CHAN_REQ_NOTIFY1:
                if (auto it = _channels.find(ch); it != _channels.end() && !_hold)
                    drain(ch, it->second);
                break;
            case CHAN_REQ_KEEPALIVE:
                event("KEEPALIVE " + line.str());
                break;
            case MODULE_REQ_WD:
                event("WD " + line.str());
                if (_garbage) {
                    StModuleChanResp r = reply(MODULE_REQ_WD, 0, true);
                    r.dataSize = 5000;
                    answer(client, r);
                } else if (!_silent) {
                    answer(client, reply(MODULE_REQ_WD, 0, true));
                }
                break;
            case MODULE_REQ_TERMINATE:
                event(std::string("TERMINATE ") + (_deaf ? "ignored" : "obeyed"));
                return _deaf;
            default:
                event("OTHER " + std::to_string(request->code) + ' ' + line.str());
                break;
        }
        return true;
    }

    // Each record is in the file before the next is taken, so that a stand-in killed at any
    // moment has lost at most the one record it had taken.
    bool drain(std::int32_t channelID, Channel& channel) {
        bool any = false;
        StLogMessage message;
        while (channel.input->pop(message)) {
            if (!_received.is_open())
                _received.open(file(".received"), std::ios::app | std::ios::binary);
            _received.write(reinterpret_cast<const char*>(&channelID), sizeof channelID);
            _received.write(reinterpret_cast<const char*>(&message), sizeof message);
            _received.flush();
            any = true;
        }
        return any;
    }

    const bool _openToOthers;
    const std::string _dir;
    const std::string _name;
    const platform::ProcessId _pid;
    CDataPipe<StModuleChanReq> _requests;
    std::map<std::int32_t, std::shared_ptr<CDataPipe<StModuleChanResp>>> _responses;
    std::map<std::int32_t, Channel> _channels;
    std::vector<StModuleChanReq> _held;  // requests a stall holds back
    std::ofstream _received;
    bool _silent = false;
    bool _garbage = false;
    bool _deaf = false;
    bool _hold = false;
    bool _stuck = false;
    bool _stallCreate = false;
    bool _stallStart = false;
    bool _endAfterStart = false;
    bool _noPipe = false;
    std::set<std::string> _modes;
};

}  // namespace

int main(int argc, char** argv) {
    struct sigaction terminate {};
    terminate.sa_handler = &onTerminate;
    ::sigaction(SIGTERM, &terminate, nullptr);
    StandIn standIn(argc > 1 && std::string(argv[1]) == "--open-to-others");
    return standIn.run();
}

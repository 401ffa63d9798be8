#include "devlib/process/ThreadHeartbeat.h"

#include <map>
#include <mutex>
#include <thread>

namespace vesk {
namespace {

struct Heartbeats {
    std::mutex mutex;
    std::map<std::thread::id, bool> alive;
};

Heartbeats& heartbeats() {
    static Heartbeats h;
    return h;
}

}  // namespace

void markThreadAlive() {
    auto& h = heartbeats();
    std::lock_guard lock(h.mutex);
    h.alive[std::this_thread::get_id()] = true;
}

void removeThread() {
    auto& h = heartbeats();
    std::lock_guard lock(h.mutex);
    h.alive.erase(std::this_thread::get_id());
}

bool checkThreadsAlive() {
    auto& h = heartbeats();
    std::lock_guard lock(h.mutex);
    bool all = true;
    for (auto& [id, flag] : h.alive) {
        all = all && flag;
        flag = false;
    }
    return all;
}

}  // namespace vesk

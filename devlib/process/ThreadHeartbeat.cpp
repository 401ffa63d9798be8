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

// Never destroyed: pool workers that end while the program exits (a pool held in a static is
// stopped by its destructor then) still take themselves out.
Heartbeats& heartbeats() {
    static Heartbeats* const h = new Heartbeats;
    return *h;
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

// Counts a scope in and out of a shared counter, so that whoever tears something down
// can wait until no caller is left inside it.
#pragma once

#include <atomic>

namespace vesk {

class CScopedCount {
public:
    explicit CScopedCount(std::atomic<int>& count) : _count(count) { _count.fetch_add(1); }
    ~CScopedCount() { _count.fetch_sub(1); }
    CScopedCount(const CScopedCount&) = delete;
    CScopedCount& operator=(const CScopedCount&) = delete;

private:
    std::atomic<int>& _count;
};

}  // namespace vesk

// The read side of everything that hands out items of one record type T one at a time.
//
// Besides its record an item may carry a block of variable data. Operations that deliver it
// take a buffer and a size that is the buffer's capacity going in and the delivered byte count
// coming out.
//
// A held item: front(), frontWithData() and frontData() take the next item and keep it until
// popFront() frees it; meanwhile they give the same item again. pop() takes and frees in one
// step.
#pragma once

#include <cstdint>

namespace vesk {

template <class T>
class IDataSource {
public:
    // The largest number of data bytes one item can carry; set when the storage is set up.
    std::uint32_t maxDataSize = 0;

    virtual bool pop(T& item, void* data = nullptr, std::uint32_t* dataSize = nullptr) = 0;
    virtual void* frontData() { return nullptr; }
    virtual bool frontWithData(void** dataOut, T& item) {
        (void)dataOut;
        (void)item;
        return false;
    }
    virtual bool front(T& item) {
        (void)item;
        return false;
    }
    virtual void popFront() {}
    virtual void clear() {}
    // A source that cannot tell says "empty", so that a polling reader stops.
    virtual bool isEmpty() { return true; }
    virtual bool isFull() { return false; }
    virtual bool isInitialized() { return true; }
    virtual ~IDataSource() = default;
};

}  // namespace vesk

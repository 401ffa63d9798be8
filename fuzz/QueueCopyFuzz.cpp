// A queue copy whose bytes somebody else wrote (another process sharing the mapping), then a
// run of pushes, pops, held items, tests, drains and the copying of its backlog into a new
// copy. Every operation stays inside the block and ends; sizes handed out pass the checks.
//
// Input: [mode] [n] [n operations] [bytes of the block]. Mode bit 0 makes the header's sizes
// fit the block (so that the cells themselves get fuzzed), bit 1 marks the copy ready.
#include "devlib/pipes/QueueCopy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

using vesk::StQueueCopy;
using vesk::StQueueCopyHeader;

constexpr std::size_t ItemSize = sizeof(std::int32_t);
constexpr std::size_t Stride = vesk::queueCellStride(ItemSize);

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The block laid out from the input bytes: exactly its size on the heap, so that a read or
// write past it is caught.
struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
};

Block makeBlock(std::span<const std::uint8_t> input, std::uint8_t mode) {
    StQueueCopyHeader header{};
    std::memcpy(&header, input.data(), std::min(input.size(), sizeof header));
    std::size_t size = input.size();
    if (mode & 1) {
        header.maxItemsCount = 2 + header.maxItemsCount % 63;
        header.fixedItemSize %= 33;
        header.dataCapacity = header.fixedItemSize != 0
                                  ? header.maxItemsCount * header.fixedItemSize
                                  : header.dataCapacity % 257;
        size = sizeof header + header.maxItemsCount * Stride + header.dataCapacity;
        header.mappingSize = static_cast<std::uint32_t>(size);
    }
    if (mode & 2)
        header.state = 1;
    Block block{std::make_unique<std::byte[]>(size), size};
    std::memcpy(block.bytes.get(), input.data(), std::min(input.size(), size));
    if (size >= sizeof header)
        std::memcpy(block.bytes.get(), &header, sizeof header);
    return block;
}

bool inBlock(const void* p, std::size_t n, const Block& block) {
    const auto* b = static_cast<const std::byte*>(p);
    return b >= block.bytes.get() && b + n <= block.bytes.get() + block.size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::size_t count = std::min<std::size_t>(data[1], size - 2);
    const std::span<const std::uint8_t> ops(data + 2, count);
    const Block block = makeBlock({data + 2 + count, size - 2 - count}, mode);

    StQueueCopy copy(ItemSize, 1);
    if (!copy.openBlock({block.bytes.get(), block.size}))
        return 0;
    const std::uint32_t capacity = copy.dataCapacity();
    std::optional<StQueueCopy::Held> held;
    std::uint8_t payload[64];
    for (std::size_t i = 0; i < sizeof payload; ++i)
        payload[i] = static_cast<std::uint8_t>(i);

    for (const std::uint8_t op : ops) {
        const std::uint32_t arg = op / 8;
        std::int32_t item = static_cast<std::int32_t>(arg);
        switch (op % 8) {
            case 0:
                copy.push(&item, nullptr, 0);
                break;
            case 1:
                copy.push(&item, payload, arg);
                break;
            case 2: {
                std::uint8_t buffer[32];
                std::uint32_t got = arg;
                const bool popped = copy.pop(&item, buffer, &got);
                // Delivered data fits the buffer; a size asked for passes the checks.
                check(popped ? got <= arg || capacity == 0 : got == arg || got <= capacity);
                break;
            }
            case 3: {
                std::uint32_t got = 0;
                if (copy.pop(&item, nullptr, &got))
                    check(got <= capacity);
                break;
            }
            case 4:
                if (held) {
                    void* address = nullptr;
                    if (copy.readHeld(*held, &item, &address) && address != nullptr)
                        check(inBlock(address, copy.fixedItemSize(), block));
                    copy.release(*held);
                    held.reset();
                } else {
                    StQueueCopy::Held taken;
                    if (copy.hold(taken))
                        held = taken;
                }
                break;
            case 5:
                (void)copy.isEmpty();
                (void)copy.isFull();
                (void)copy.itemCount();
                break;
            case 6:
                copy.drain();
                break;
            case 7: {
                // The backlog copied into a reader's new copy comes out whole.
                StQueueCopy reader(ItemSize, 2);
                const std::int32_t zero = 0;
                if (!reader.create({}, true, copy.maxItemsCount(), copy.dataCapacity(),
                                   copy.fixedItemSize(), &zero))
                    break;
                reader.fillFrom(copy, std::chrono::milliseconds(0));
                std::vector<std::uint8_t> buffer(reader.dataCapacity() + 1);
                std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
                while (reader.pop(&item, buffer.data(), &got)) {
                    check(got <= buffer.size());
                    got = static_cast<std::uint32_t>(buffer.size());
                }
                break;
            }
        }
    }
    copy.remove();
    return 0;
}

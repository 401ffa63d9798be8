// The client's reading of a data-pipe server's byte stream: what a hostile or broken server
// may send. Every event stays within what the reader announced; a fault is final.
//
// Input: [n] [n request codes] [bytes of the stream], fed in pieces whose sizes come from the
// stream's own bytes.
#include "devlib/net/DataPipeResponseReader.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

constexpr std::uint32_t DataLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t n = std::min<std::size_t>(data[0], size - 1);
    vesk::CDataPipeResponseReader reader(sizeof(vesk::StLogMessage), DataLimit);
    reader.begin(1, 2);
    for (std::size_t i = 0; i < n; ++i)
        reader.expect(static_cast<char>(data[1 + i]));
    const auto* stream = reinterpret_cast<const std::byte*>(data + 1 + n);
    const std::size_t length = size - 1 - n;
    std::size_t pos = 0;
    bool faulted = false;
    while (pos < length) {
        const std::size_t piece = 1 + static_cast<std::size_t>(stream[pos]) % 97;
        const std::size_t end = std::min(length, pos + piece);
        std::size_t used = 0;
        const auto event = reader.read(stream + pos, end - pos, used);
        check(used <= end - pos);
        pos += used;
        using Event = vesk::CDataPipeResponseReader::Event;
        if (faulted)
            check(event == Event::Fault);
        if (event == Event::Fault) {
            check(!reader.fault().empty());
            faulted = true;
            break;
        }
        if (event == Event::Item) {
            check(reader.item().size() == sizeof(vesk::StLogMessage));
            check(reader.itemData().size() <= reader.openResponse().maxDataSize);
            check(reader.itemData().size() <= DataLimit);
        }
        if (event == Event::Refused)
            break;
        if (event == Event::None && used == 0)
            break;
    }
    return 0;
}

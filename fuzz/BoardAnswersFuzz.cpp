// Answers of the COM-port boards: the framed collection and every decoder, on any bytes.
#include "testtool/core/BoardAnswers.h"

#include <cstdint>
#include <span>

using namespace vesk::testtool;

// The first byte picks the parameters and the rest serves as the answer. Each decoder gets the
// bytes twice: as gathered by a collector and raw, so lengths a collector would not pass on are
// tried too. Selector 7, for example, gives switcher arguments 4 and 1 and a count of 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int selector = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    AnswerCollector di(4, true);
    di.take(bytes);
    if (di.complete())
        (void)decodeDiAnswer(di.bytes());
    (void)decodeDiAnswer(bytes);

    AnswerCollector sw(10, true);
    sw.take(bytes);
    (void)decodeSwitcherAnswer(sw.bytes(), (selector & 1) != 0 ? 4 : 1);
    (void)decodeSwitcherAnswer(bytes, selector % 6);

    const int count = (selector >> 1) % 8 - 1;  // -1..6, outside 1..5 too
    AnswerCollector wd(wdAnswerBytes(count), false);
    wd.take(bytes);
    (void)decodeWdAnswer(wd.bytes(), count);
    (void)decodeWdAnswer(bytes, count);
    return 0;
}

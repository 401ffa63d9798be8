// The switcher, console, synchronisation and DI board tests' rules fed with what comes from
// outside: configuration records as the files hold them, frame tags and phases from the
// capture driver, console key codes, DI board entries and board answers.
//
// Input: bytes taken in turn by FuzzedDataProvider. Each rule's results are checked against
// the limits its callers index with.
#include "testtool/checks/DIBoardRules.h"
#include "testtool/checks/SyncRules.h"
#include "testtool/checks/TestExtRules.h"
#include "testtool/checks/VESKRules.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

using namespace vesk::testtool;

namespace {

// A trap ends the process at once, so libFuzzer keeps the input that broke the rule; unlike
// assert, it also works with NDEBUG.
void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Overwrites the value's bytes directly, so T has to be trivially copyable. When the input runs
// short, only the leading bytes are replaced and the rest keep what they held.
template <class T>
void fill(FuzzedDataProvider& in, T& value) {
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof value);
    if (!bytes.empty())
        std::memcpy(&value, bytes.data(), bytes.size());
}

// Both planners get the same configuration and parameters, so one input exercises the switcher and
// the synchronisation rules together.
void switching(FuzzedDataProvider& in) {
    TEquipConfig config;
    fill(in, config.Kms);
    fill(in, config.Bls);
    fill(in, config.Cameras);
    // A table mostly of few inputs, so that requests are found.
    for (ChannelEntry& e : config.Channels) {
        e[0] = in.ConsumeIntegralInRange<std::uint8_t>(0, 4);
        e[2] = in.ConsumeIntegral<std::uint8_t>();
    }
    TestParams params;
    // The ranges start below zero so that negative selections reach the planners as well.
    params.TestInput = in.ConsumeIntegralInRange<std::int32_t>(-2, 31);
    params.TestSwitcher = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    params.CaptureMode[0] = in.ConsumeIntegralInRange<std::int32_t>(-1, 20);

    // A refusal is a valid answer; only a plan that was made has limits to keep.
    if (const auto plan = planSwitcherTest(config, params)) {
        check(plan->requestCount >= 0 && plan->requestCount <= SwitcherPictureMax);
        for (const DigInitCall& call : plan->programming)
            check(validBoard(call.board));
        check(validBoard(plan->resultBoard));
        // Tags have to equal the request's place: with three requests they are 0, 1 and 2.
        for (std::int32_t i = 0; i < plan->requestCount; ++i)
            check(plan->requests[static_cast<std::size_t>(i)].tag == i);
    }
    // Any count may come, zero and negative included. For those no value satisfies the check
    // below, so the rule has to refuse the command.
    const std::int32_t cameras = in.ConsumeIntegral<std::int32_t>();
    if (const auto c = extraOutputCommand(in.ConsumeIntegral<std::int32_t>(),
                                          in.ConsumeIntegral<std::int32_t>(), cameras))
        check(c->value >= 0 && c->value < cameras && c->data >= 0 && c->data < ExtraOutputCount);

    if (const auto plan = planSync(config, params)) {
        check(plan->cameras >= 0 && plan->cameras <= SyncCameraMax);
        check(plan->requestCount >= 0 && plan->requestCount <= plan->cameras);
        // The request count was checked above because first() does not check its own length.
        SyncMeasure m;
        m.reset(std::span(plan->requests).first(static_cast<std::size_t>(plan->requestCount)));
        // Stops early when the input is used up, since the provider would then repeat the lowest
        // value for every draw.
        for (int i = 0; i < 64 && in.remaining_bytes() > 0; ++i)
            m.frame(in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>());
        // Every camera place is asked, including those the plan did not use.
        for (std::int32_t c = 0; c < SyncCameraMax; ++c)
            check(m.difference(c) >= -156 && m.difference(c) <= 157);
    }
}

// With a camera count of zero or less, the range from 1 to cameras is empty, so an event may then
// carry neither a camera nor a spin value.
void console(FuzzedDataProvider& in) {
    ConsoleState s;
    const std::int32_t cameras = in.ConsumeIntegralInRange<std::int32_t>(-4, 200);
    s.show(cameras);
    while (in.remaining_bytes() > 0) {
        if (const auto e = s.key(in.ConsumeIntegral<std::int32_t>())) {
            check(e->output >= 1 && e->output <= 3);
            if (e->switchCamera)
                check(*e->switchCamera >= 1 && *e->switchCamera <= cameras);
            if (e->spinValue)
                check(*e->spinValue >= 1 && *e->spinValue <= cameras);
            // Two characters is the limit even when the camera count has three digits.
            check(s.numberText(e->output).size() <= 2);
        }
    }
}

void diBoard(FuzzedDataProvider& in) {
    DIBoardEntry entry;
    fill(in, entry);
    const bool watchdog = in.ConsumeBool();
    DiBoardModel m;
    m.show(entry, watchdog);
    // The results of these three calls are unused; they are run on any entry to find bad reads.
    diShapePlaces(entry);
    diPanelText(entry, watchdog);
    diLinkCaptions(entry[1]);
    DiTestMarks marks;
    marks.outputLinks = diOutputLinkCount(entry);
    // Each round takes at least one byte, so the loop ends. If only one byte is left, the link
    // takes it and the action draws 0, giving an answer of kind 0 and word 0.
    while (in.remaining_bytes() > 0) {
        // -1 is drawn on purpose: the model has to withstand a link below its first one.
        const std::int32_t link = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {
                DiAnswer a;
                a.kind = static_cast<DiAnswer::Kind>(in.ConsumeIntegralInRange<int>(0, 2));
                a.word = in.ConsumeIntegral<std::uint16_t>();
                m.takeAnswer(link, a);
                break;
            }
            case 1:
                m.takeWatchdogAnswer(link, in.ConsumeIntegralInRange<int>(-1, 255));
                break;
            case 2:
                m.flipOutput(link, in.ConsumeIntegralInRange<std::int32_t>(0, 3));
                break;
            case 3:
                if (const auto step =
                        nextRelayStep(marks, entry, in.ConsumeIntegralInRange<int>(-1, 4))) {
                    check(step->link >= 0 && step->link < DiLinks);
                    // The upper half of the byte must be 4: 0x4B passes, 0x5B gives 0x50 and
                    // traps.
                    check((step->command & 0xF0) == 0x40);
                }
                break;
            default:
                for (const std::int32_t l : m.polledLinks())
                    check((m.command(l) & 0xF0) == 0x40);
                break;
        }
    }
    // Checked after the whole sequence, so that no mix of answers, watchdog results and flips
    // leaves a shape outside -1 to 1.
    for (std::int32_t s = 0; s < DiShapes; ++s)
        check(m.state(s) >= -1 && m.state(s) <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The provider takes integers from the end of the data, so the last byte picks the group: 4
    // gives 4 % 3 = 1, the console. Empty input gives 0, the switcher.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            switching(in);
            break;
        case 1:
            console(in);
            break;
        default:
            diBoard(in);
            break;
    }
    return 0;
}

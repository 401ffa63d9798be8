/*
 * Drives KeyReading with scripted key events and a manual clock, so that bursts, pauses and the
 * comparison of two readings can be checked without real time passing. type() only queues events;
 * step() delivers the queued key-ups, reports the time through endTick() and moves the clock on by
 * 100 ms. Tests therefore type first and step afterwards, and a gap between keys is a number of
 * steps.
 */
#include "peripherals/common/KeyboardSource.h"
#include "peripherals/hid/KeyReading.h"
#include "qtcommon/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesk {
namespace {

const KeyboardId kReader{0x08FF, 0x0009};
const KeyboardId kUsbKeyboard{0x046D, 0xC31C};
// Shares the vendor with kReader and differs only in the product, so a comparison of vendors alone
// would be caught.
const KeyboardId kSameVendor{0x08FF, 0x0010};
const KeyboardId kBuiltIn{};

// The key events of a scripted keyboard reach the reading at each 100 ms step, as the
// form's timer hands them over.
class KeyReadingTest : public ::testing::Test {
protected:
    void step() {
        for (const RawKeyEvent& event : m_keyboard.takeEvents()) {
            // Key-downs are taken from the queue as well but dropped: only a key-up counts as a
            // key.
            if (event.action == KeyAction::Up) {
                m_reading.keyUp(event.keyboard.vendor, event.keyboard.product, event.virtualKey);
            }
        }
        // The key-ups must come before this call, which closes the step; moving the clock first
        // would report a time 100 ms later.
        m_reading.endTick(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch())
                .count());
        m_clock.advance(std::chrono::milliseconds(100));
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) {
            step();
        }
    }
    // Key-downs and key-ups of `codes` typed within one step.
    void type(KeyboardId id, const KeyCodeList& codes) {
        for (std::uint16_t code : codes) {
            m_keyboard.pushKey(id, code, KeyAction::Down);
            m_keyboard.pushKey(id, code, KeyAction::Up);
        }
    }

    ScriptedKeyboardSource m_keyboard;
    ManualClock m_clock;
    KeyReading m_reading;
};

TEST_F(KeyReadingTest, FiveKeyUpsAfterAPauseGiveFourCodes) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    // Five steps are 500 ms, longer than the 250 ms period, so the next key-up starts a new burst.
    // That first key-up is not recorded, which is why 0x31 is missing below.
    steps(5);
    type(kReader, {0x31, 0x32, 0x33, 0x34, 0x0D});
    step();
    EXPECT_EQ(m_reading.burst(), (KeyCodeList{0x32, 0x33, 0x34, 0x0D}));
    EXPECT_FALSE(m_reading.periodPassed());
}

TEST_F(KeyReadingTest, ABurstEndsOneToTwoStepsAfterThePeriod) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    steps(5);
    type(kReader, {0x31, 0x32, 0x33});
    step();  // the key-ups get this step's start time t
    int stepsToEnd = 0;
    // The bound of 10 makes a burst that never ends fail the test instead of looping forever.
    while (!m_reading.periodPassed() && stepsToEnd < 10) {
        step();
        ++stepsToEnd;
    }
    // t + 250 < end of step: the step ending at t + 300.
    EXPECT_EQ(stepsToEnd, 2);
    EXPECT_EQ(m_reading.burst().size(), 2u);
}

TEST_F(KeyReadingTest, AnotherKeyboardsKeyRestartsTheBurst) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    steps(5);
    type(kReader, {0x31, 0x32, 0x33});
    step();
    ASSERT_EQ(m_reading.burst().size(), 2u);
    struct Case {
        KeyboardId other;
        std::uint16_t key;
    };
    // 0: a key outside the key table (a media key, say) is a key-up all the same.
    const Case cases[] = {
        {kUsbKeyboard, 0x41}, {kSameVendor, 0x41}, {kBuiltIn, 0x41}, {kUsbKeyboard, 0}};
    for (const auto& [other, key] : cases) {
        type(kReader, {0x31, 0x32});
        // The other keyboard's key comes last in the step, so it must also wipe the codes gathered
        // just before it in the same step.
        type(other, {key});
        step();
        EXPECT_TRUE(m_reading.burst().empty()) << other.vendor << ":" << other.product;
        EXPECT_EQ(m_reading.HidVID, kReader.vendor) << "a set reader keeps its ids";
        EXPECT_EQ(m_reading.HidPID, kReader.product);
    }
}

TEST_F(KeyReadingTest, WithoutAReaderTheLastKeyboardBecomesTheCandidate) {
    steps(5);
    type(kUsbKeyboard, {0x31, 0x32, 0x33});
    step();
    EXPECT_EQ(m_reading.HidVID, kUsbKeyboard.vendor);
    EXPECT_EQ(m_reading.HidPID, kUsbKeyboard.product);
    EXPECT_EQ(m_reading.burst().size(), 2u);

    type(kReader, {0x35, 0x36, 0x37, 0x38, 0x0D});
    step();
    EXPECT_EQ(m_reading.HidVID, kReader.vendor);
    EXPECT_EQ(m_reading.HidPID, kReader.product);
    // No pause came before these keys: the change of keyboard alone restarts the burst, and 0x35
    // is lost as its first key-up.
    EXPECT_EQ(m_reading.burst(), (KeyCodeList{0x36, 0x37, 0x38, 0x0D}));
    EXPECT_FALSE(m_reading.HidEnabled);
}

TEST_F(KeyReadingTest, PausesLongerThanThePeriodSplitABurst) {
    struct Case {
        int periodMs;
        int stepsBetweenKeys;
        std::size_t codesAfterFiveKeys;
    };
    const Case cases[] = {
        {250, 3, 0},             // 300 ms gaps: every key-up starts a new burst
        {250, 2, 4},             // 200 ms gaps stay one burst
        {400, 3, 4}, {0, 3, 0},  // a period of 0 or less counts as 250
        {-20, 2, 4},
    };
    for (const Case& c : cases) {
        KeyReading reading;
        // A fresh object drops the burst, period and reader of the case before; the clock simply
        // runs on.
        m_reading = reading;
        m_reading.setPeriod(c.periodMs);
        m_reading.setReader(true, kReader.vendor, kReader.product);
        steps(5);
        for (int key = 0; key < 5; ++key) {
            type(kReader, {static_cast<std::uint16_t>(0x31 + key)});
            steps(c.stepsBetweenKeys);
        }
        // With no gap above the period, the first of the five key-ups starts the burst and the
        // other four are recorded. When each gap exceeds it, each key-up is a first one and
        // nothing is recorded.
        EXPECT_EQ(m_reading.burst().size(), c.codesAfterFiveKeys)
            << "period " << c.periodMs << " gap " << c.stepsBetweenKeys * 100;
    }
}

TEST_F(KeyReadingTest, TheReadersKeysOutsideTheTableAreNotRecorded) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    steps(5);
    // 0x0D is lost as the burst's first key-up, not because of the table. The 0 is skipped without
    // ending the burst, whereas a 0 from another keyboard restarts it.
    type(kReader, {0x0D, 0x31, 0, 0x32});
    step();
    EXPECT_EQ(m_reading.burst(), (KeyCodeList{0x31, 0x32}));
}

TEST_F(KeyReadingTest, ABurstHoldsAtMost128Codes) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    steps(5);
    // The first of the 300 key-ups starts the burst, so 299 codes compete for the 128 places.
    KeyCodeList many(300, 0x39);
    type(kReader, many);
    step();
    EXPECT_EQ(m_reading.burst().size(), 128u);
}

TEST_F(KeyReadingTest, TwoReadingsAreComparedAsCodes) {
    m_reading.setReader(true, kReader.vendor, kReader.product);
    const auto present = [this](const KeyCodeList& key) {
        steps(5);
        type(kReader, key);
        // The first step delivers the keys and the next two carry the time past the 250 ms period,
        // so three is the fewest that complete a reading.
        steps(3);
        return m_reading.readingStep();
    };
    const KeyCodeList key{0x30, 0x31, 0x32, 0x33, 0x0D};
    EXPECT_EQ(present(key), KeyReading::ReadingStep::FirstTaken);
    EXPECT_EQ(m_reading.FirstReading, (KeyCodeList{0x31, 0x32, 0x33, 0x0D}));
    EXPECT_EQ(present(key), KeyReading::ReadingStep::SecondTaken);
    // Taking the second reading and comparing it are separate steps, so the result needs one more
    // call.
    EXPECT_EQ(m_reading.readingStep(), KeyReading::ReadingStep::Equal);
    EXPECT_EQ(m_reading.readKey(), (KeyCodeList{0x31, 0x32, 0x33, 0x0D}));
    EXPECT_TRUE(m_reading.burst().empty());

    m_reading.clearReadings();
    EXPECT_EQ(present(key), KeyReading::ReadingStep::FirstTaken);
    // The recorded codes differ from the first reading only in the third, 0x34 against 0x33. After
    // the difference the flags are back to kReaderSet alone, and the next call waits for a first
    // reading again.
    EXPECT_EQ(present({0x30, 0x31, 0x32, 0x34, 0x0D}), KeyReading::ReadingStep::SecondTaken);
    EXPECT_EQ(m_reading.readingStep(), KeyReading::ReadingStep::Differed);
    EXPECT_EQ(m_reading.ReaderFlags, kReaderSet);
    EXPECT_EQ(m_reading.readingStep(), KeyReading::ReadingStep::Waiting);
}

}  // namespace
}  // namespace vesk

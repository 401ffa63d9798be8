#include "devlib/core/LogMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

namespace vesk {
namespace {

TEST(LogMessage, FreshRecordHasDefaultsAndNoOtherByte) {
    // Default-initialise over garbage (no "()", which would zero the object first),
    // so that any byte the constructor forgets, padding included, shows up.
    alignas(StLogMessage) unsigned char storage[sizeof(StLogMessage)];
    std::memset(storage, 0xAB, sizeof storage);
    auto* msg = new (storage) StLogMessage;

    StLogMessage expected;
    std::memset(static_cast<void*>(&expected), 0, sizeof expected);
    expected.props.type = 5;
    expected.props.format = 5;
    expected.props.firstPart = 1;
    expected.props.lastPart = 1;
    EXPECT_EQ(0, std::memcmp(msg, &expected, sizeof expected));

    const auto* raw = reinterpret_cast<const unsigned char*>(msg);
    EXPECT_EQ(5, raw[0]);   // type
    EXPECT_EQ(5, raw[68]);  // format
    EXPECT_EQ(1, raw[72]);  // firstPart
    EXPECT_EQ(1, raw[73]);  // lastPart
    EXPECT_EQ(msg->text(), reinterpret_cast<char*>(storage + 88));
    EXPECT_EQ(msg->args(), storage + 4184);
    msg->~StLogMessage();
}

// The longest text and its zero fill the area exactly; both views read all of it.
TEST(LogMessage, LongestTextIsReadWhole) {
    auto msg = std::make_unique<StLogMessage>();
    const std::string text(StLogMessage::MaxTextLength, 'x');
    std::memcpy(msg->text(), text.c_str(), text.size() + 1);
    msg->props.size = static_cast<std::uint16_t>(text.size() + 1);
    EXPECT_EQ(text, msg->textView());
    EXPECT_EQ(4096u, msg->usedText().size());
}

TEST(LogMessage, RecordFromAnotherProcessIsReadByPosition) {
    auto msg = std::make_unique<StLogMessage>();
    auto* raw = reinterpret_cast<unsigned char*>(msg.get());
    // Pointer slots hold whatever the sender's process had; the text is at 88.
    std::memset(raw + 76, 0xFF, 8);
    std::memcpy(raw + 88, "hello", 6);
    EXPECT_EQ("hello", msg->textView());

    // A text without its zero stays inside the area.
    std::memset(raw + 88, 'y', 4096);
    EXPECT_EQ(4096u, msg->textView().size());
    msg->props.size = 60000;
    EXPECT_EQ(4096u, msg->usedText().size());
}

TEST(LogMessage, MarkersCarryNoText) {
    auto msg = std::make_unique<StLogMessage>();
    msg->props.type = LogMesLostMarker;
    EXPECT_EQ(0, msg->props.size);
    EXPECT_TRUE(msg->textView().empty());
    EXPECT_TRUE(isKnownLogMesType(LogMesLostMarker));
    EXPECT_FALSE(isKnownLogMesType(0));
    EXPECT_FALSE(isKnownLogMesType(13));
}

TEST(LogMessage, DateTimeIsLocalWallClockCountedAsIfUtc) {
    // Read from the same clock as the stamp: time() reads a coarse clock that can lag
    // it by a tick at a second's boundary.
    const auto seconds = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };
    const std::int64_t before = seconds();
    const std::int64_t stamp = logDateTimeNow();
    const std::int64_t after = seconds();
    std::tm local{};
    const std::time_t now = static_cast<std::time_t>(before);
    localtime_r(&now, &local);
    // The stamp is local time: UTC seconds plus the zone's offset.
    EXPECT_GE(stamp / 1000, before + local.tm_gmtoff);
    EXPECT_LE(stamp / 1000, after + local.tm_gmtoff);
}

}  // namespace
}  // namespace vesk

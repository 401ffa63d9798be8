/*
 * Checks the scenario reader and the wire format without a device or a running library. The
 * scenario tests cover the fallback defaults, a valid text, refused texts and the demo file. The
 * wire tests encode a command and decode it again, then damage a frame to see it rejected.
 */
#include "drivers/tele-sim/TeleScenario.h"
#include "drivers/tele-sim/TeleWire.h"
#include "platform/CodePage1251.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::telesim {
namespace {

TEST(TeleScenario, WithoutAFileTheTwelveDefaultProtocolsEndWithTheIpOne) {
    const TeleScenarioResult r = loadTeleScenario("/nonexistent/tele.yaml");
    ASSERT_TRUE(r.scenario) << r.error;
    ASSERT_EQ(r.scenario->protocols.size(), 12u);
    // Index 11 is protocol number 12, because the library numbers its protocols from 1.
    EXPECT_TRUE(r.scenario->protocols[11].ip);
    EXPECT_EQ(platform::cp1251ToUtf8(r.scenario->protocols[11].name), "IP-камера");
    EXPECT_TRUE(r.scenario->protocols[0].extraMode);
    EXPECT_FALSE(r.scenario->protocols[2].extraMode);
    EXPECT_TRUE(r.scenario->ports.empty());
}

TEST(TeleScenario, ProtocolsAndPortsAreRead) {
    const TeleScenarioResult r = parseTeleScenario(
        "protocols:\n  - {name: \"Орлан\", extraMode: true}\n  - {name: IP, ip: true}\n"
        "ports: {3: /dev/pts/9}\n");
    ASSERT_TRUE(r.scenario) << r.error;
    ASSERT_EQ(r.scenario->protocols.size(), 2u);
    // The stored name is in code page 1251, so the expected text is converted before comparing.
    EXPECT_EQ(r.scenario->protocols[0].name, *platform::utf8ToCp1251("Орлан"));
    EXPECT_TRUE(r.scenario->protocols[0].extraMode);
    EXPECT_TRUE(r.scenario->protocols[1].ip);
    EXPECT_EQ(r.scenario->ports.at(3), "/dev/pts/9");
}

// Each text breaks one rule, and a refusal must both leave the scenario empty and give a reason.
// COM numbers 0 and 33 lie just outside the accepted range 1..32.
TEST(TeleScenario, DamagedScenariosAreRefusedWithAReason) {
    const char* cases[] = {
        "protocols: [{name: A, speed: 3}]",  // unknown key
        "protocols: [{extraMode: true}]",    // no name
        "protocols: [{name: \"\"}]",         // empty name
        "protocols: [{name: \"日本\"}]",     // not in code page 1251
        "protocols: {name: A}",              // not a list
        "ports: {0: /dev/x}",                // COM out of range
        "ports: {33: /dev/x}",
        "ports: {1: \"\"}",
        "ports: [1]",
        "cameras: 3",  // unknown key
        "[1, 2]",
        "protocols: [{name: A, ip: maybe}]",
    };
    for (const char* yaml : cases) {
        const TeleScenarioResult r = parseTeleScenario(yaml);
        EXPECT_FALSE(r.scenario) << yaml;
        EXPECT_FALSE(r.error.empty()) << yaml;
    }
}

TEST(TeleScenario, TheDemoScenarioIsValid) {
    const TeleScenarioResult r =
        loadTeleScenario(std::filesystem::path(VESK_SOURCE_DIR) / "drivers/tele-sim/demo.yaml");
    ASSERT_TRUE(r.scenario) << r.error;
    EXPECT_EQ(r.scenario->protocols.size(), 12u);
    EXPECT_TRUE(r.scenario->protocols[11].ip);
}

TEST(TeleWire, CommandsDecodeAsTheyWereEncoded) {
    drivers::TeleState state{};
    state.panSpeed = 40;
    state.tiltSpeed = 60;
    state.panTarget = 18000;
    // A negative target shows that the sign survives the split into two bytes.
    state.tiltTarget = -4500;
    state.zoom = 200;
    // The first three commands give 8-byte frames and 113 gives the 14-byte one, so both layouts
    // are covered.
    for (std::int32_t command : {1, 17, 66, 113}) {
        const std::vector<std::uint8_t> bytes = encodeCommand(3, 1250, command, state);
        const auto decoded = decodeCommand(bytes);
        ASSERT_TRUE(decoded) << command;
        // The decoded length must span the whole buffer; a wrong choice between the two layouts
        // would show here.
        EXPECT_EQ(decoded->second, bytes.size());
        EXPECT_EQ(decoded->first.protocol, 3);
        EXPECT_EQ(decoded->first.address, 1250);
        EXPECT_EQ(decoded->first.command, command);
        EXPECT_EQ(decoded->first.panSpeed, 40);
        EXPECT_EQ(decoded->first.tiltSpeed, 60);
        if (command == 113) {
            EXPECT_EQ(decoded->first.panTarget, 18000);
            EXPECT_EQ(decoded->first.tiltTarget, -4500);
            EXPECT_EQ(decoded->first.zoom, 200);
        }
    }
}

TEST(TeleWire, ShortOrDamagedFramesAreNotDecoded) {
    std::vector<std::uint8_t> bytes = encodeCommand(1, 5, 17, drivers::TeleState{});
    // Seven of the eight bytes: refused by the length check before the checksum is looked at.
    EXPECT_FALSE(decodeCommand(std::span(bytes).first(bytes.size() - 1)));
    // Flipping the lowest bit of the address's high byte raises the sum from 188 to 189, while the
    // stored checksum stays 188.
    bytes[3] ^= 1;
    EXPECT_FALSE(decodeCommand(bytes));
    EXPECT_FALSE(decodeCommand({}));
}

}  // namespace
}  // namespace vesk::telesim

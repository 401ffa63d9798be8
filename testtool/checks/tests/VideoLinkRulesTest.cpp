/*
 * Checks the decisions behind the video-signal link without a driver: which camera numbers are
 * served, which input they stand for, and what capture requests follow. decideLink turns a camera
 * number into a target or a refusal, and fillLinkRequests turns such a target into entries of a
 * request block; the tests feed each with values made by hand. Camera numbers count from the first
 * served one, so with first 10 camera 14 is entry 4. One request block is carried through several
 * fills, so the order of those calls matters.
 */
#include "testtool/checks/VideoLinkRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

// Each entry starts with the input, counted from 1, then its type and the video input. Entries
// from 6 on stay zero, which marks them as free.
std::array<ChannelEntry, ChannelCount> channelTable() {
    std::array<ChannelEntry, ChannelCount> channels{};
    channels[0] = {1, 1, 0, 0, 0, 0, 0, 0};
    channels[1] = {1, 1, 1, 0, 0, 0, 0, 0};
    channels[2] = {2, TypeTw, 0, 0, 0, 0, 0, 0};
    channels[3] = {3, 64, 2, 0, 0, 0, 0, 0};
    channels[4] = {4, 4, 5, 0, 0, 0, 6, 1};  // behind a Glimmar switcher
    channels[5] = {9, 1, 0, 0, 0, 0, 0, 0};  // an input that is not there
    return channels;
}

TEST(VideoLinkDecision, OnlyCamerasOfTheServedRangeWithAChannelAreServed) {
    const auto channels = channelTable();
    struct Case {
        std::uint32_t camera;
        std::int32_t first, last;
        bool served;
    };
    // The number must not wrap when it is huge, and the index is camera minus first: 137 is entry
    // 127, the last one but free, while 138 would be index 128, past the array.
    const Case cases[] = {
        {10, 10, 15, true},         {11, 10, 15, true},          {9, 10, 15, false},  // below
        {16, 10, 15, false},        {0xFFFFFFFF, 10, 15, false},                      // above
        {10, 10, 0, false},          // no cameras: nothing served
        {16, 10, 20, false},         // a free entry
        {15, 10, 15, false},         // input 9 of 4
        {10 + 128, 10, 200, false},  // past the 128 entries
        {137, 10, 200, false},
    };
    for (const Case& c : cases) {
        const LinkDecision d = decideLink({c.camera, 0, 0}, c.first, c.last, channels, 4);
        EXPECT_EQ(d.target.has_value(), c.served) << c.camera << " " << d.refusal;
        EXPECT_EQ(d.refusal.empty(), c.served) << c.camera;
    }
    const LinkDecision glimmar = decideLink({14, 0, 0}, 10, 15, channels, 4);
    ASSERT_TRUE(glimmar.target);
    // Entry 4 names input 4, so the board is 3; type 4, video input 5 and the switcher's 6 are
    // taken over as they stand.
    EXPECT_EQ(*glimmar.target, (LinkTarget{4, 3, 4, 5, 6}));
}

TEST(VideoLinkDecision, IpCamerasFollowTheBoardCameras) {
    // Six used entries (10..15), then the three cameras of the IP input (board 3) 16..18.
    const auto channels = channelTable();
    const LinkIpInput ip{3, 3};
    struct Case {
        std::uint32_t camera;
        bool served;
        std::int32_t chipInput;
    };
    // Entry 5 counts as used although its input is not there, so the IP cameras start at 10 + 6 =
    // 16. Camera 19 would be the fourth of three.
    const Case cases[] = {{16, true, 0}, {18, true, 2}, {19, false, 0}, {14, true, 5}};
    for (const Case& c : cases) {
        const LinkDecision d = decideLink({c.camera, 0, 0}, 10, 20, channels, 4, ip);
        ASSERT_EQ(d.target.has_value(), c.served) << c.camera << " " << d.refusal;
        if (!c.served)
            continue;
        EXPECT_EQ(d.target->chipInput, c.chipInput) << c.camera;
    }
    EXPECT_EQ(*decideLink({17, 0, 0}, 10, 20, channels, 4, ip).target,
              (LinkTarget{7, 3, TypeIpInput, 1, 0}));
    // Without an IP input, or one that is not there, nothing past the entries is served.
    EXPECT_FALSE(decideLink({16, 0, 0}, 10, 20, channels, 4).target);
    EXPECT_FALSE(decideLink({16, 0, 0}, 10, 20, channels, 3, ip).target);
}

TEST(VideoLinkDecision, TheRangeComesFromTheConfiguration) {
    TEquipConfig config;
    config.ChanBNC = 5;
    config.LastCamera = 12;
    // The last camera is reported as 0 until some input has cameras, and decideLink refuses
    // everything for a last camera of 0.
    EXPECT_EQ(servedCameraRange(config), std::make_pair(5u, 0u));
    config.Cameras[3] = 8;
    EXPECT_EQ(servedCameraRange(config), std::make_pair(5u, 12u));
}

TEST(VideoLinkRequests, FieldsFollowModeTypeAndColour) {
    const LinkTarget bt{0, 0, 1, 3, 0};
    const LinkTarget tw{0, 0, TypeTw, 1, 0};
    const LinkTarget saa{0, 0, 64, 2, 0};
    std::array<CaptureRequest, 2> block{};

    // Bit 16 of the parameter selects colour and the low byte becomes frameParam, so 0x1234 leaves
    // 0x34.
    fillLinkRequests({7, (1u << 16) | 0x1234, 0}, bt, block);
    EXPECT_EQ(
        (std::tuple(block[0].tag, block[0].chipInput, block[0].width, block[0].height,
                    block[0].colour, block[0].multiPart, block[0].partNumber, block[0].contrast,
                    block[0].saturationU, block[0].saturationV, block[0].frameParam)),
        std::tuple(7, 3, 768, 256, 1, 0, 0, 216, 254, 180, 0x34));
    fillLinkRequests({7, 5, 0}, bt, block);  // luma
    EXPECT_EQ((std::tuple(block[0].width, block[0].colour, block[0].frameParam)),
              std::tuple(896, 0, 5));
    fillLinkRequests({8, 1u << 16, 0}, tw, block);
    EXPECT_EQ(block[0].width, 704);

    // Other types: only the tag and the video input change.
    fillLinkRequests({9, 1u << 16, 0}, saa, block);
    // Width 704 is left over from the TW fill before, which shows that this type does not write
    // it.
    EXPECT_EQ((std::tuple(block[0].tag, block[0].chipInput, block[0].width)),
              std::tuple(9, 2, 704));

    // An IP camera: the IP-camera test's picture, one request in either mode.
    const LinkTarget ip{0, 3, TypeIpInput, 2, 0};
    for (const std::uint32_t mode : {0u, 1u}) {
        block = {};
        fillLinkRequests({12, 1u << 16, mode}, ip, block);
        EXPECT_EQ((std::tuple(block[0].tag, block[0].chipInput, block[0].width, block[0].height,
                              block[0].colour, block[0].ipParam, block[0].contrast, block[1].tag)),
                  std::tuple(12, 2, 640, 480, 1, 50, 50, 0));
    }

    // Two parts.
    block = {};
    fillLinkRequests({7, 1u << 16, 1}, bt, block);
    EXPECT_EQ((std::tuple(block[0].multiPart, block[0].partNumber, block[1].multiPart,
                          block[1].partNumber, block[1].tag, block[1].width)),
              std::tuple(0xFF, 1, 0xFF, 2, 7, 768));
    // A two-part request on a TW input fills only the first part.
    block = {};
    fillLinkRequests({8, 1u << 16, 1}, tw, block);
    EXPECT_EQ((std::tuple(block[0].width, block[0].multiPart, block[0].partNumber)),
              std::tuple(704, 0xFF, 1));
    EXPECT_EQ(block[1].tag, 0);
    // Other types with two parts: nothing is set.
    fillLinkRequests({9, 0, 1}, saa, block);
    // Tag 8 is still the one from the TW fill; a write would have made it 9.
    EXPECT_EQ(block[0].tag, 8);
}

TEST(VideoLinkRequests, ModesAndCounts) {
    const std::pair<std::uint8_t, std::int32_t> modes[] = {{1, 4},   {4, 5},  {5, 7}, {6, 11},
                                                           {21, 17}, {9, 33}, {0, 33}};
    // Codes without a mode of their own, here 9 and 0, give back the second argument.
    for (const auto& [code, mode] : modes)
        EXPECT_EQ(linkSwitcherMode(code, 33), mode) << int{code};
    // Mode 0 takes one request and mode 1 one for each of two parts. Other modes take none, so no
    // frame can come.
    EXPECT_EQ(linkRequestCount(0), 1);
    EXPECT_EQ(linkRequestCount(1), 2);
    EXPECT_EQ(linkRequestCount(2), 0);
    EXPECT_EQ(linkRequestCount(0xFFFFFFFF), 0);
}

}  // namespace
}  // namespace vesk::testtool

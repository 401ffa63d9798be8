/*
 * Checks the rules of the IP camera test as plain functions, with no window or driver. A small
 * equipment configuration goes through counting, grouping into board inputs and building of
 * capture requests. The request tags then lead back to a picture on the screen, through a layout
 * chosen by the camera count. The remaining tests cover polling order, the half-size drawing of
 * luma frames and address text. The numbers tie the stages together: the tag given to a request is
 * the one the picture lookup takes apart.
 */
#include "testtool/checks/IpTestRules.h"

#include <gtest/gtest.h>

namespace vesk::testtool {
namespace {

// Two board inputs with 3 and 2 cameras and an IP input with `ip` cameras.
struct Installation {
    explicit Installation(std::int32_t ip) {
        config.ChanBNC = 11;
        config.Bls[0].type = 1;
        config.Bls[1].type = 1;
        config.Bls[2].type = TypeIpInput;
        config.Cameras = {3, 2, ip};
        // The first member of a channel entry is a one-based input number, so three entries go to
        // input 1 and two to input 2, matching the counts 3 and 2 above. The IP input gets no
        // entry, so its group can take its count only from Cameras.
        const int inputs[] = {1, 1, 1, 2, 2};
        for (std::size_t i = 0; i < std::size(inputs); ++i)
            config.Channels[i] = {static_cast<std::uint8_t>(inputs[i]), 1, 0, 0, 0, 0, 0, 0};
        detection.BoardCount = 3;
        detection.BoardType = {1, 1, TypeIpInput};
    }
    TEquipConfig config;
    DetectionTables detection;
};

TEST(IpTestCameras, TheIpInputsCamerasFollowTheBoardCameras) {
    const Installation in(6);
    EXPECT_EQ(ipCameraCount(in.config, in.detection), 6);
    // 16 is ChanBNC 11 plus the 3 + 2 cameras of the board inputs.
    EXPECT_EQ(ipFirstCameraNumber(in.config, 3), 16);
    const IpGroups g = buildIpGroups(in.config, in.detection, 3);
    // The starting input 3 is one-based and the board index zero-based, so group 0 has board 2.
    EXPECT_EQ(g.groups[0].board, 2);
    EXPECT_EQ(g.groups[0].cameras, 6);
    EXPECT_EQ(g.withCameras, std::vector<int>{0});
    EXPECT_EQ(g.places, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    const std::vector<CaptureRequest> r = ipRequests(g, 16);
    ASSERT_EQ(r.size(), 6u);
    // Tag and chip input run with the place: the sixth request has tag 16 + 5 = 21 and chip input
    // 5.
    EXPECT_EQ((std::tuple(r[5].tag, r[5].chipInput, r[5].width, r[5].height, r[5].colour,
                          r[5].ipParam, r[5].contrast, r[5].saturationU, r[5].frameParam)),
              std::tuple(21, 5, 640, 480, 1, 50, 50, 0, 0));
}

TEST(IpTestCameras, GroupsWithChannelEntriesTakeThemAndCountsStayWithinTheTables) {
    Installation in(500);
    EXPECT_EQ(ipCameraCount(in.config, in.detection), 128);
    const IpGroups g = buildIpGroups(in.config, in.detection, 1);
    EXPECT_EQ(g.groups[0].cameras, 3);
    EXPECT_EQ(g.groups[1].cameras, 2);
    // The groups share one limit: 128 - 3 - 2 = 123, although the configuration asks for 500.
    EXPECT_EQ(g.groups[2].cameras, 123);  // what is left of the 128
    EXPECT_EQ(g.groups[2].firstRequest, 5);
    EXPECT_EQ(g.groups[3].cameras, 0);
    EXPECT_EQ(g.withCameras, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g.places.size(), 128u);
    // Inputs past the 28 are no group.
    const IpGroups late = buildIpGroups(in.config, in.detection, 27);
    EXPECT_TRUE(late.withCameras.empty());
}

TEST(IpTestLayout, PlacesFollowTheCameraCount) {
    EXPECT_EQ(ipTestLayout(0).places, 0);
    const IpLayout one = ipTestLayout(1);
    EXPECT_EQ(one.places, 1);
    EXPECT_EQ((std::tuple(one.place[0].left, one.place[0].top, one.place[0].width)),
              std::tuple(25, 30, 640));
    // Camera counts are rounded up to a layout: 3 cameras get 4 places, and 17 already get 32.
    const IpLayout three = ipTestLayout(3);
    EXPECT_EQ(three.places, 4);
    EXPECT_EQ((std::tuple(three.place[3].left, three.place[3].top, three.place[3].width,
                          three.place[3].height)),
              std::tuple(350, 310, 320, 240));
    EXPECT_EQ(ipTestLayout(16).places, 16);
    EXPECT_EQ((std::tuple(ipTestLayout(16).place[15].left, ipTestLayout(16).place[15].top)),
              std::tuple(520, 480));
    const IpLayout many = ipTestLayout(17);
    EXPECT_EQ(many.places, 32);
    EXPECT_EQ((std::tuple(many.place[31].left, many.place[31].top, many.place[31].width,
                          many.place[31].height)),
              std::tuple(520, 590, 80, 60));
    EXPECT_EQ(ipCameraCaption(16), "    Камера-16");
}

TEST(IpTestFrames, FramesGoToTheirPictureWithinTheShownCameras) {
    EXPECT_EQ(ipImageOfTag(16, 16, 6), 0);
    EXPECT_EQ(ipImageOfTag(21, 16, 6), 5);
    EXPECT_EQ(ipImageOfTag(22, 16, 6), std::nullopt);
    EXPECT_EQ(ipImageOfTag(15, 16, 6), std::nullopt);
    // The picture is the tag minus the first camera number, 47 - 16 = 31, and has to lie below
    // both the camera count and 32.
    EXPECT_EQ(ipImageOfTag(16 + 31, 16, 100), 31);
    EXPECT_EQ(ipImageOfTag(16 + 32, 16, 100), std::nullopt);  // past the 32 pictures
    // Subtracting 16 from this tag in 32 bits would overflow; the result still has to be no
    // picture.
    EXPECT_EQ(ipImageOfTag(INT32_MIN, 16, 100), std::nullopt);
}

TEST(IpTestFrames, EveryGroupWithCamerasIsPolledInTurn) {
    IpPollCursor cursor;
    std::vector<int> polled;
    for (int i = 0; i < 4; ++i)
        polled.push_back(*cursor.next({1, 3}));
    // The cursor moves on before it picks, so the first poll takes the second entry and the list
    // then wraps round.
    EXPECT_EQ(polled, (std::vector<int>{3, 1, 3, 1}));
    EXPECT_EQ(cursor.next({}), std::nullopt);
}

TEST(IpTestFrames, LumaFramesOfManyCamerasFillEverySecondLineByHalf) {
    std::vector<std::uint8_t> bytes(8 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    FrameView frame;
    frame.width = 8;
    frame.height = 4;
    frame.format = PixelFormat::Luma;
    frame.lineBytes = 8;
    frame.stride = 8;
    frame.bytes = bytes;
    // The filler 0xEE shows which bytes the drawing left alone.
    std::vector<std::uint8_t> pixels(8 * 4 * 4, 0xEE);
    const Rgb32Bitmap bitmap{pixels.data(), 8, 4, 32};
    EXPECT_EQ(drawIpLumaHalfLines(frame, bitmap), 2);
    EXPECT_EQ(pixels[0], 0);         // line 0, pixel 0 from byte 0
    EXPECT_EQ(pixels[3 * 4], 3);     // line 0, pixel 3 from byte 3
    EXPECT_EQ(pixels[4 * 4], 0xEE);  // line 0, pixel 4 left as it was
    EXPECT_EQ(pixels[32], 0xEE);     // line 1 left as it was
    EXPECT_EQ(pixels[2 * 32], 4);    // line 2 goes on from byte 4
    EXPECT_EQ(pixels[2 * 32 + 3 * 4 + 1], 7);
}

TEST(IpAddresses, AddressesAreShownAndReadBackMostSignificantByteFirst) {
    // C0 A8 01 05 is 192 168 1 5; the top bit is set, so the stored value is negative.
    const std::int32_t address = static_cast<std::int32_t>(0xC0A80105u);
    EXPECT_EQ(ipAddressText(address), "192.168.1.5");
    EXPECT_EQ(parseIpAddress("192.168.1  .5  "), address);
    EXPECT_EQ(parseIpAddress("10.0.0.1"), 0x0A000001);
    EXPECT_EQ(parseIpAddress(ipAddressText(-1)), -1);
    // Too few or too many parts, a part above 255, an empty part, letters, four digits and a sign
    // are each refused.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.",
                            "1234.1.1.1", "1.2.3.-4"})
        EXPECT_EQ(parseIpAddress(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vesk::testtool

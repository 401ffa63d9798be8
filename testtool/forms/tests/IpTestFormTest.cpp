// The IP-camera test offscreen on the main form's context and the simulated capture driver's
// IP input: pictures of the cameras shown in their places, a camera without signal and a
// stream that stops reported, and many cameras kept within the 32 pictures.
#include "testtool/forms/FrameImage.h"
#include "testtool/forms/IpTestForm.h"
#include "testtool/forms/tests/FormFixture.h"

#include <QLabel>
#include <QStatusBar>

namespace vesk::testtool {
namespace {

// Reads the number drawn as a bar code along the top of a simulated picture. The width is split
// into 36 cells; cell 0 bright and cell 1 dark mark a valid code, and cells 2 to 17 hold 16 bits,
// lowest first. For 5, cells 2 and 4 are bright. Returns -1 for a null or too narrow image or when
// the mark is missing.
int pictureNumber(const QImage& image) {
    if (image.isNull() || image.width() < 36)
        return -1;
    const int cell = image.width() / 36;
    // Samples the middle of a cell in pixel row 1, away from the cell's edges: in a 640-pixel
    // picture a cell is 17 wide, so cell 2 is read at x = 42.
    auto bright = [&](int c) { return qGray(image.pixel(c * cell + cell / 2, 1)) > 110; };
    if (!bright(0) || bright(1))
        return -1;
    int number = 0;
    for (int k = 0; k < 16; ++k)
        number |= bright(2 + k) ? 1 << k : 0;
    return number;
}

// Holds the IP form beside the main form's context. The form gets its own manual clock, so frames
// arrive in real time while the time it measures moves only when a test advances it.
class IpTestFormTest : public FormFixture {
protected:
    // One Bt878 input with four cameras, then the IP input with `ipCameras` (YAML).
    // An empty `ipCameras` keeps the scenario written before.
    void startWith(const std::string& ipCameras, std::int32_t count) {
        // The scenario has to be written before start(), which brings up the main form and its
        // driver.
        if (!ipCameras.empty())
            scenario("frameIntervalMs: 2\nboards: {bt878: 1}\nip: {cameras: " + ipCameras + "}\n");
        storeConfig([](TEquipConfig& c, ScreenCopies&, ScreenValues& v) {
            c.Bls[0].type = 4;
            c.Bls[1].type = TypeIpInput;
            v.cameras = {4, 0};
        });
        ASSERT_TRUE(start());
        ASSERT_EQ(ctx->detection.BoardCount, 2);
        ASSERT_EQ(ctx->detection.BoardType[1], TypeIpInput);
        // The IP input's camera count, as the IP-camera set-up program left it.
        ctx->EquipConfig.Cameras[1] = count;
        // Counted from 1: input 2 is the IP input, which the driver calls and the detection tables
        // number as board 1.
        ctx->shared.params.TestInput = 2;
        // The callback lets the form have the capture driver opened again through the context; the
        // first test finds that reopening in the call log.
        ip.emplace(LiveFormServices{ctx->driver, ctx->shared, ctx->EquipConfig, ctx->detection,
                                    ctx->files, reporter, manual},
                   [this] { ctx->openCaptureDriver(); });
        ip->show();
    }
    void TearDown() override {
        // The form holds references into the context, so it must go before the base fixture takes
        // that down.
        ip.reset();
        FormFixture::TearDown();
    }

    ManualClock manual{std::chrono::steady_clock::now()};
    std::optional<TIPTestForm> ip;
};

TEST_F(IpTestFormTest, PicturesOfTheIpCamerasAreShownAndACameraWithoutSignalIsReported) {
    startWith("[{number: 5}, {number: 6, signal: false}, {number: 7}]", 3);
    EXPECT_EQ(ip->cameraCount(), 3);
    EXPECT_EQ(ip->firstCamera(), 5);
    EXPECT_EQ(ip->caption(0)->text().toStdString(), "    Камера-5");
    EXPECT_EQ(ip->caption(2)->text().toStdString(), "    Камера-7");
    // Only three of the four places are used. The spare one is hidden but still has its position
    // in the layout.
    EXPECT_FALSE(ip->caption(3)->isVisibleTo(&*ip));  // the fourth place of the 2 x 2 layout
    EXPECT_EQ(ip->image(3)->geometry(), QRect(350, 310, 320, 240));

    // Each simulated picture carries its camera's number, so this proves that the pictures land in
    // the right places, not merely that something was drawn.
    ASSERT_TRUE(test::waitFor([&] {
        return pictureNumber(ip->image(0)->image()) == 5 &&
               pictureNumber(ip->image(2)->image()) == 7;
    }));
    EXPECT_TRUE(ip->image(0)->isVisible());
    EXPECT_EQ(ip->image(0)->image().size(), QSize(640, 480));
    EXPECT_EQ(ip->framesOf(1) > 0, true);  // frames without signal come, nothing is drawn
    EXPECT_FALSE(ip->image(1)->isVisible());
    // Received frames include the dropped ones, while the per-camera counts do not, so the
    // difference is exactly the number dropped.
    EXPECT_EQ(ip->framesReceived() - ip->framesOf(0) - ip->framesOf(1) - ip->framesOf(2), 10)
        << "the first ten frames are dropped";
    const std::string log = calls();
    EXPECT_NE(log.find("DDLLClose -> 0\nDDLLInit 1 -> 0\nDDLLOpen -> 0"), std::string::npos)
        << "the driver is opened again when the form is shown";
    EXPECT_NE(log.find("DDLLDigInit 1 100 0 0 0 0 -> 0"), std::string::npos);
    // Requests are tagged with the camera number, 5 and 6, while chip counts from 0. The text
    // stops inside the second request, so the rest of the call is not compared.
    EXPECT_NE(log.find("DDLLDigReq 1 3 0 {tag=5 chip=0 640x480 colour=1 multi=0 part=0 sync=0 "
                       "ip=50 levels=50/0/0/0 param=0} {tag=6 chip=1"),
              std::string::npos)
        << log;

    // The clock jumps before the wait, so that frames arriving during it carry the new time and
    // cameras 5 and 7 count as live.
    manual.advance(std::chrono::seconds(4));
    test::waitFor([&] { return ip->framesOf(0) > 20 && ip->framesOf(2) > 20; });
    ip->checkStalled();
    // The list holds camera numbers, not picture indexes: 6 is the camera in place 1.
    EXPECT_EQ(ip->stalled(), std::vector<std::int32_t>{6});
    EXPECT_EQ(ip->videoReport().toStdString(), "Нет видео: камера 6");
    EXPECT_EQ(ip->caption(1)->text().toStdString(), "    Камера-6  нет видео");
    EXPECT_EQ(ip->caption(0)->text().toStdString(), "    Камера-5");
}

TEST_F(IpTestFormTest, AStreamThatStopsIsReported) {
    startWith("2", 2);
    ASSERT_TRUE(test::waitFor([&] { return ip->framesOf(0) > 0 && ip->framesOf(1) > 0; }));
    // The manual clock has not moved yet, so no camera can be overdue.
    ip->checkStalled();
    EXPECT_TRUE(ip->stalled().empty());
    // The IP input stops delivering.
    std::array<CaptureRequest, 1> none{};
    // A request count of 0 leaves the input with nothing to capture.
    ctx->driver.DDLLDigReq(1, 0, none);
    // The condition is never true, so this simply runs the event loop for the whole 100 ms. Frames
    // already under way are taken in before the clock jumps; one arriving later would make its
    // camera look live.
    test::waitFor([] { return false; }, 100);
    manual.advance(std::chrono::seconds(4));
    ip->checkStalled();
    EXPECT_EQ(ip->stalled(), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(ip->videoReport().toStdString(), "Нет видео: камера 5, 6");
    ip->reject();
    // Closing the form programs the input again with 0 where showing it passed 100.
    EXPECT_NE(calls().find("DDLLDigInit 1 0 0 0 0 0 -> 0"), std::string::npos);
    EXPECT_FALSE(ip->image(0)->isVisible());
}

// Frames whose descriptions are refused are no missing video: the test says which cameras
// send them and why.
TEST_F(IpTestFormTest, RefusedFramesAreToldFromNoFrames) {
    // Both cameras are given the oversized description, but only camera 5 has a signal, which
    // separates the two kinds of report.
    scenario(
        "frameIntervalMs: 2\nboards: {bt878: 1}\n"
        "ip: {cameras: [{number: 5}, {number: 6, signal: false}], "
        "describedSize: [100000, 100000]}\n");
    startWith("", 2);
    // Refused frames and frames without signal still count for their camera, so the counts rise
    // although nothing is drawn.
    ASSERT_TRUE(test::waitFor([&] { return ip->framesOf(0) > 3 && ip->framesOf(1) > 3; }));
    EXPECT_EQ(ip->StatusBar1()->currentMessage().toStdString(),
              "Неверное описание кадра: 100000 x 100000 больше буфера кадра");
    EXPECT_FALSE(ip->image(0)->isVisible());
    manual.advance(std::chrono::seconds(4));
    test::waitFor([&] { return ip->framesOf(0) > 10; });
    ip->checkStalled();
    // Camera 6 is left out here despite its equally wrong size: a missing signal is reported in
    // place of a refused description.
    EXPECT_EQ(ip->refused(), std::vector<std::int32_t>{5});
    EXPECT_EQ(ip->stalled(), std::vector<std::int32_t>{6});  // its frames have no signal
    EXPECT_EQ(ip->videoReport().toStdString(),
              "Нет видео: камера 6; Неверное описание кадра: камера 5");
    EXPECT_EQ(ip->caption(0)->text().toStdString(), "    Камера-5  неверный кадр");
    EXPECT_EQ(ip->caption(1)->text().toStdString(), "    Камера-6  нет видео");
}

TEST_F(IpTestFormTest, FramesOfOtherTagsAreCountedAndNamed) {
    scenario("frameIntervalMs: 2\nboards: {bt878: 1}\nip: {cameras: 2, tagShift: 100}\n");
    startWith("", 2);
    ASSERT_TRUE(test::waitFor([&] { return ip->framesOutOfRange() > 3; }));
    // Cameras 5 and 6 send tags 105 and 106 after the shift, so the common prefix matches
    // whichever frame was reported last.
    EXPECT_TRUE(ip->StatusBar1()->currentMessage().startsWith("Неверная метка кадра: 10"))
        << ip->StatusBar1()->currentMessage().toStdString();
    EXPECT_FALSE(ip->image(0)->isVisible());
}

TEST_F(IpTestFormTest, ManyCamerasKeepToTheThirtyTwoPictures) {
    startWith("40", 40);
    EXPECT_EQ(ip->image(16)->geometry(), QRect(10, 350, 80, 60));
    EXPECT_EQ(ip->image(31)->geometry(), QRect(520, 590, 80, 60));
    // Numbering starts at 5, so the last picture, index 31, belongs to camera 5 + 31 = 36.
    EXPECT_EQ(ip->caption(31)->text().toStdString(), "    Камера-36");
    // The eight cameras beyond the 32 pictures still send frames; these must be counted as out of
    // range and must not disturb the last picture.
    ASSERT_TRUE(test::waitFor([&] { return ip->framesOutOfRange() > 0 && ip->framesOf(31) > 0; }));
    EXPECT_EQ(pictureNumber(ip->image(31)->image()), 36);
}

}  // namespace
}  // namespace vesk::testtool

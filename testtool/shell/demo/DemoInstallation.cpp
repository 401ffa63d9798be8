/*
 * Builds the full demo configuration in memory. Input types, links and a few fields go straight
 * into the record, while switchers, DI boards and camera counts are entered as screen values, as
 * if typed into the form. Def1part then takes both together, so everything must be filled in
 * before that call.
 */
#include "testtool/shell/demo/DemoInstallation.h"

#include "testtool/core/EquipDerivation.h"

namespace vesk::testtool::demo {

namespace {

// Output k (1-based) of switcher s (0-based) feeds input n (1-based).
void link(TEquipConfig& c, int s, int k, int n) {
    // Both ends of a link are written so that they agree: link(c, 3, 2, 14) sets out2 of Kms[3] to
    // 141 and the link of Bls[13] to 42. k must be 1 to 4.
    std::int32_t* words[4] = {&c.Kms[s].out1, &c.Kms[s].out2, &c.Kms[s].out3, &c.Kms[s].out4};
    *words[k - 1] = n * 10 + 1;
    c.Bls[n - 1].link = (s + 1) * 10 + k;
}

}  // namespace

TEquipConfig fullDemoConfiguration() {
    TEquipConfig c;
    ScreenCopies screen;
    // The inputs in the driver's order: 20 Orsella, 3 Brisa, 2 TW, 2 Brisant, the IP input.
    for (int i = 0; i < 28; ++i)
        c.Bls[i].type = i < 20 ? 4 : i < 23 ? 32 : i < 25 ? 49 : i < 27 ? 64 : TypeIpInput;
    c.ChanBNC = 1;
    const std::int32_t types[6] = {313, 925, 212, 824, 416, 108};
    const std::int32_t ports[6] = {1, 5, 9, 13, 3, 4};
    for (int s = 0; s < 6; ++s) {
        screen.ScrSwitcherType[s] = types[s];
        screen.ScrSwitcherPort[s] = ports[s];
    }
    link(c, 0, 1, 1);
    link(c, 0, 2, 2);
    link(c, 1, 1, 5);
    link(c, 1, 2, 6);
    link(c, 2, 1, 9);
    link(c, 2, 2, 10);
    link(c, 3, 1, 13);
    link(c, 3, 2, 14);
    link(c, 3, 3, 15);
    link(c, 4, 1, 17);
    link(c, 4, 2, 18);
    link(c, 5, 1, 19);
    c.KommTable[0] = {2, 2, 2, 2};

    ScreenValues values;
    values.firstCamera = 1;
    for (int i = 0; i < 27; ++i)
        values.cameras[i] = 1;
    values.cameras[0] = 8;
    values.cameras[4] = 24;
    values.cameras[8] = 12;
    values.cameras[12] = 24;
    values.cameras[16] = 16;
    values.cameras[18] = 8;
    // These inputs hang on a switcher's second or third output; the cameras are counted at the
    // input of its first output.
    for (const int further : {2, 6, 10, 14, 15, 18})
        values.cameras[further - 1] = 0;

    // The second number tells how many link sizes follow it.
    screen.ScrDIBs[0] = {1, 3, 11, 9, 8};
    screen.ScrDIBs[1] = {5, 2, 11, 11};
    screen.ScrDIBs[2] = {6, 1, 9};
    screen.ScrDIBWD = 2;
    for (auto& board : c.DIBs)
        clearDIBoard(board);
    clearDIBoard(c.DIBWD);
    // Set after the clearing above, which would otherwise wipe it.
    c.DIBs[0][8] = 0x55;  // the first inputs normally closed
    screen.ScrWdInt[1] = 0x82;

    int sum = 0;
    for (const int n : values.cameras)
        sum += n;
    // Numbering starts at 1, so the last number equals the sum; inputs 1 to 27 contribute 107.
    values.lastCamera = sum;
    Def1part(c, screen, values);
    return c;
}

}  // namespace vesk::testtool::demo

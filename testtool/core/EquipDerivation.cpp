/*
 * Recomputes the derived fields of the record from its switchers, inputs, boards and channel
 * table. Clear1part() resets the record to unlinked inputs, Init1part() works from the stored
 * channel table back to camera counts, and Def1part() goes the other way, building the table from
 * the screen's counts and the links. Init2part() then reads the camera counts for the editor
 * fields, and Def3part() reads the switcher words and branch flags for the button states, so both
 * need those values up to date. The small update helpers are shared, so that reset, load and apply
 * count alike.
 */
#include "testtool/core/EquipDerivation.h"

#include <algorithm>
#include <numeric>

namespace vesk::testtool {

namespace {

// Table entries are bytes, so a wider value keeps just its low eight bits: 315 would become 59.
std::uint8_t lowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The IP-camera input has a type but gets no channel entries, so testing for a nonzero type is not
// enough.
bool takesChannels(std::int32_t type) {
    return type != 0 && type != TypeIpInput;
}

// An input linked to output 2..4 shows its cameras through the switcher's main input.
bool onFurtherOutput(const InputEntry& input) {
    const auto link = decodeLink(input.link);
    // An input without a valid link word counts as free and gives false.
    return link && link->output > 1;
}

// Takes 64 bits so that adding the camera count to a large ChanBNC cannot wrap before the clamp.
std::int32_t clampedLastCamera(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, INT32_MAX));
}

// The whole code is compared because 116, for instance, is also of kind 1 but is no branch
// switcher.
void updateBranchSwitchers(TEquipConfig& config) {
    for (int s = 0; s < SwitcherCount; ++s)
        config.BranchSwitcher[s] = config.Kms[s].type == BranchSwitcherCode ? 1 : 0;
}

// BranchOn and BranchModules are filled here only by Def1part() from the form, so reset and load
// start them from zero.
void clearBranchValues(TEquipConfig& config) {
    config.BranchOn = {};
    config.BranchModules = {};
    config.BranchCameras = {};
}

void updateDISums(TEquipConfig& config) {
    config.DICount = 0;
    for (int k = 0; k < DIBoardCount; ++k) {
        const DIBoardEntry& board = config.DIBs[k];
        // A board without a COM number is absent, and its sums become 0 whatever sizes its other
        // bytes still hold.
        const bool present = board[0] != 0;
        config.DICount += present ? 1 : 0;
        config.DIInputs[k] = present ? diBoardInputs(board) : 0;
        config.DIOutputs[k] = present ? diBoardOutputs(board) : 0;
    }
}

}  // namespace

std::int32_t diBoardInputs(const DIBoardEntry& board) {
    return board[2] + board[3] + board[4] + board[5];
}

// Each link of size 9 adds two outputs and other sizes add none: sizes 9, 9, 8, 0 give 4.
std::int32_t diBoardOutputs(const DIBoardEntry& board) {
    return 2 * static_cast<std::int32_t>(std::count(board.begin() + 2, board.begin() + 6, 9));
}

void clearDIBoard(DIBoardEntry& board) {
    std::fill(board.begin(), board.begin() + 8, 0);
    // 0xAA is binary 10101010, which is mode 2 (NO) for each of the four inputs a byte describes.
    std::fill(board.begin() + 8, board.end(), 0xAA);
}

// KindCount slots 0..3 stand for kinds 2, 3, 8 and 9. Vantor4 holds one number, so with kind 4 on
// switchers 2 and 5 it ends as 5, and SetupCount grows by one, not two.
void updateCounts(TEquipConfig& config) {
    config.Vantor4 = 0;
    config.KindCount = {};
    for (int s = 0; s < SwitcherCount; ++s) {
        switch (switcherKind(config.Kms[s].type)) {
            case 2:
                ++config.KindCount[0];
                break;
            case 3:
                ++config.KindCount[1];
                break;
            case 8:
                ++config.KindCount[2];
                break;
            case 9:
                ++config.KindCount[3];
                break;
            case 4:
                config.Vantor4 = s + 1;
                break;
            default:
                break;
        }
    }
    config.SetupCount = std::accumulate(config.KindCount.begin(), config.KindCount.end(), 0) +
                        (config.Vantor4 != 0 ? 1 : 0);
}

void updateSwitcherWords(TEquipConfig& config) {
    for (int s = 0; s < SwitcherCount; ++s) {
        const std::int32_t code = config.Kms[s].type;
        config.SwInputs[s] = code == BranchSwitcherCode ? 100 : switcherInputs(code);
        // The value 100 works as a marker because a remainder of division by 100 stays below it.
        // The third switcher with code 100 gets kind 25, where plain division would give 1.
        config.SwKind[s] = config.SwInputs[s] == 100 ? s * 10 + 5 : switcherKind(code);
    }
    for (int i = 0; i < InputCountMax; ++i)
        config.InputTypeCopy[i] = config.Bls[i].type;
}

// Returns zero-based indices in switcher order, except that the kind-4 switcher goes last. Vantor4
// is read as it stands, so updateCounts() must have run since the switcher types changed; the list
// then has SetupCount elements.
std::vector<int> setupGroupSwitchers(const TEquipConfig& config) {
    std::vector<int> switchers;
    for (int s = 0; s < SwitcherCount; ++s) {
        const std::int32_t kind = switcherKind(config.Kms[s].type);
        if (kind == 2 || kind == 3 || kind == 8 || kind == 9)
            switchers.push_back(s);
    }
    if (config.Vantor4 >= 1 && config.Vantor4 <= SwitcherCount)
        switchers.push_back(config.Vantor4 - 1);
    return switchers;
}

// The texts follow the order of setupGroupSwitchers(), so an item's position is also the index
// into that list.
std::vector<std::string> setupGroupItems(const TEquipConfig& config) {
    std::vector<std::string> items;
    for (const int s : setupGroupSwitchers(config))
        items.push_back(std::to_string(s + 1));
    return items;
}

// A link survives only when both ends name each other. Input 5 with link 23 needs switcher 2 to
// have a type and out3 to be 51; otherwise the input's link is zeroed here, and the second loop
// zeroes outputs that have no matching input.
void dropOneSidedLinks(TEquipConfig& config) {
    for (int i = 0; i < InputCountMax; ++i) {
        std::int32_t& link = config.Bls[i].link;
        const auto end = decodeLink(link);
        bool named = false;
        if (end) {
            const SwitcherEntry& sw = config.Kms[end->switcherIndex];
            const std::int32_t words[4] = {sw.out1, sw.out2, sw.out3, sw.out4};
            // A free output decodes to an empty optional, which compares unequal to any index, so
            // it fails without a separate test.
            named = sw.type != 0 && outputInput(words[end->output - 1]) == i;
        }
        if (!named)
            link = 0;
    }
    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherEntry& sw = config.Kms[s];
        std::int32_t* words[4] = {&sw.out1, &sw.out2, &sw.out3, &sw.out4};
        for (int k = 0; k < 4; ++k) {
            const auto input = outputInput(*words[k]);
            // An input holds a single link word, so when two outputs name the same input, at most
            // the one its link points to is kept.
            const bool named =
                sw.type != 0 && input && config.Bls[*input].link == (s + 1) * 10 + (k + 1);
            if (!named)
                *words[k] = 0;
        }
    }
}

// Mode 0 forgets the switchers and their relay bytes; other modes keep the type codes and Rele2e
// and recount from them. The board types in Bls survive in both cases and decide which inputs
// start with one camera.
void Clear1part(TEquipConfig& config, ScreenCopies& screen, int mode) {
    for (DIBoardEntry& board : config.DIBs)
        clearDIBoard(board);
    clearDIBoard(config.DIBWD);
    for (DIBoardEntry& board : screen.ScrDIBs)
        clearDIBoard(board);
    config.DICount = 0;
    config.KbdWD = 0;
    config.WDINT = {};
    screen.ScrDIBWD = 0;

    for (InputEntry& input : config.Bls) {
        input.link = 0;
        input.spare = {};
    }
    config.KommTable = {};

    // Initialising with the type alone sets the outputs and the port to 0, matching the input
    // links cleared above.
    for (SwitcherEntry& sw : config.Kms)
        sw = SwitcherEntry{mode == 0 ? 0 : sw.type};

    config.Channels = {};
    // Each entry stands at its input's own index, so an input without channels leaves a gap:
    // inputs 1 and 3 fill entries 0 and 2. Def1part() packs the entries instead.
    for (int i = 0; i < InputCountMax; ++i) {
        const std::int32_t type = config.Bls[i].type;
        if (takesChannels(type)) {
            config.Channels[i] = {static_cast<std::uint8_t>(i + 1), lowByte(type)};
            config.Cameras[i] = 1;
        } else {
            config.Cameras[i] = 0;
        }
    }
    config.IPCount = 0;
    config.IPAddr = {};
    const std::int64_t cameras =
        std::accumulate(config.Cameras.begin(), config.Cameras.end(), std::int64_t{0});
    config.LastCamera = clampedLastCamera(cameras + config.ChanBNC - 1);

    if (mode == 0) {
        config.KindCount = {};
        config.Vantor4 = 0;
        config.SetupCount = 0;
        config.Rele2e = {};
        config.BranchSwitcher = {};
    } else {
        updateCounts(config);
        updateBranchSwitchers(config);
    }
    clearBranchValues(config);
    updateSwitcherWords(config);
    config.TeleData = {};
}

// Channels, Kms, Bls, DIBs and ChanBNC must already hold the loaded values. An input's camera
// count is the number of table entries whose byte 0 carries its number.
void Init1part(TEquipConfig& config) {
    config.IPAddr = {};
    config.IPCount = 0;
    const auto used = std::count_if(config.Channels.begin(), config.Channels.end(),
                                    [](const ChannelEntry& e) { return e[0] != 0; });
    // ChanBNC 5 with 10 used entries gives 14. A ChanBNC of 0 gives the same result as 1.
    config.LastCamera = clampedLastCamera(std::max<std::int64_t>(config.ChanBNC - 1, 0) + used);
    for (int i = 0; i < InputCountMax; ++i) {
        config.Cameras[i] = static_cast<std::int32_t>(
            std::count_if(config.Channels.begin(), config.Channels.end(),
                          [i](const ChannelEntry& e) { return e[0] == i + 1; }));
    }
    updateCounts(config);
    updateBranchSwitchers(config);
    clearBranchValues(config);
    updateSwitcherWords(config);
    updateDISums(config);
}

// Uses the same conditions as step 6 of Def1part(), but takes the counts from the screen, so the
// total is known before the record is changed. Negative counts add nothing.
int channelEntriesNeeded(const TEquipConfig& config, const ScreenValues& values) {
    int needed = 0;
    for (int c = 0; c < InputCountMax; ++c) {
        if (takesChannels(config.Bls[c].type) && !onFurtherOutput(config.Bls[c]))
            needed += std::max(values.cameras[c], 0);
    }
    return needed;
}

std::optional<ApplyRefusal> applyRefusal(const TEquipConfig& config, const ScreenValues& values) {
    const int needed = channelEntriesNeeded(config, values);
    // Def1part() stops at the end of the table without any message, so an excess has to be noticed
    // here. A total of 128 still passes, 129 is refused.
    if (needed <= ChannelCount)
        return std::nullopt;
    return ApplyRefusal{"Ошибка", "Общее количество камер (" + std::to_string(needed) +
                                      ") больше " + std::to_string(ChannelCount) +
                                      ".\nКонфигурация не может быть применена"};
}

// Links in Bls, out1..out4 in Kms and KommTable must be in the record beforehand, as they are read
// here and not taken from the screen. The steps build on each other: 7 and 8 complete the entries
// made by 6, and 9 finds its entries by the bytes set in 8. Returns the state the keyboard
// watchdog box should have afterwards.
bool Def1part(TEquipConfig& config, ScreenCopies& screen, const ScreenValues& values) {
    // 1. The screen's numbering, camera counts and branch values.
    config.ChanBNC = values.firstCamera;
    config.LastCamera = std::max(values.lastCamera, 0);
    config.Cameras = values.cameras;
    config.BranchOn = values.branchOn;
    config.BranchModules = values.branchModules;

    // 2. DI boards as the search or the editor left them.
    for (int k = 0; k < DIBoardCount; ++k)
        std::copy_n(screen.ScrDIBs[k].begin(), 6, config.DIBs[k].begin());
    // Only bytes 0..5 were copied, which is all the sums read; the input modes from byte 8 on stay
    // as the record has them.
    updateDISums(config);

    // 3. The watchdog/DI board; a keyboard watchdog only without one.
    bool keyboardBox = values.keyboardWatchdog;
    if (screen.ScrDIBWD != 0) {
        const std::array<std::uint8_t, 8> head = {screen.ScrDIBWD, 1, 8, 0, 0, 0, 8, 0};
        std::copy(head.begin(), head.end(), config.DIBWD.begin());
        keyboardBox = false;
        config.KbdWD = 0;
    } else {
        std::fill_n(config.DIBWD.begin(), 8, 0);
        config.KbdWD = keyboardBox ? 1 : 0;
    }

    // 4. Internal watchdogs found by the search.
    for (int i = 0; i < InputCountMax; ++i) {
        // Zero means nothing new was found and leaves the stored value alone. A value taken over
        // is cleared on the screen so that a later call does not apply it again.
        if (screen.ScrWdInt[i] != 0) {
            config.WDINT[i] = screen.ScrWdInt[i];
            screen.ScrWdInt[i] = 0;
        }
    }

    // 5. Switchers.
    for (int s = 0; s < SwitcherCount; ++s) {
        // Just type and port are replaced; the output words stay, because step 7 still needs out1.
        config.Kms[s].type = screen.ScrSwitcherType[s];
        config.Kms[s].port = screen.ScrSwitcherPort[s];
    }
    updateCounts(config);

    // 6. One entry per camera of every input that is free or on a main output, in input
    // order, as far as the table reaches.
    config.Channels = {};
    int n = 0;
    for (int c = 0; c < InputCountMax && n < ChannelCount; ++c) {
        const InputEntry& input = config.Bls[c];
        if (!takesChannels(input.type) || onFurtherOutput(input))
            continue;
        // Byte 2 starts as the camera's index within its input, 0..3 for four cameras; step 9
        // overwrites it for Glimmar switchers.
        for (int k = 0; k < config.Cameras[c] && n < ChannelCount; ++k)
            config.Channels[n++] = {static_cast<std::uint8_t>(c + 1), lowByte(input.type),
                                    static_cast<std::uint8_t>(k)};
    }

    // 7. Inputs on further outputs stand in the entries of the switcher's main input.
    for (int m = 0; m < InputCountMax; ++m) {
        const auto link = decodeLink(config.Bls[m].link);
        if (!link || link->output < 2)
            continue;
        const auto main = outputInput(config.Kms[link->switcherIndex].out1);
        // Step 6 made no entry for this input, so without entries of a main input to stand in, it
        // does not appear in the table.
        if (!main || config.Cameras[*main] <= 0)
            continue;
        for (ChannelEntry& e : config.Channels) {
            // For link 23 the input's number goes into byte 4 of the entries of switcher 2's main
            // input.
            if (e[0] == *main + 1)
                e[1 + link->output] = static_cast<std::uint8_t>(m + 1);
        }
    }

    // 8. Entries of main inputs carry their switcher.
    for (ChannelEntry& e : config.Channels) {
        // A free entry must be skipped, since its byte 0 would give index -1 below.
        if (e[0] == 0)
            continue;
        const auto link = decodeLink(config.Bls[e[0] - 1].link);
        if (!link || link->output != 1)
            continue;
        const int s = link->switcherIndex;
        const std::int32_t kind = switcherKind(config.Kms[s].type);
        // Holds only until step 10, where updateSwitcherWords() sets SwKind again and gives code
        // 100 its special value.
        config.SwKind[s] = kind;
        // Replaces the board type code from step 6: for a linked input, byte 1 is the switcher's
        // port.
        e[1] = lowByte(config.Kms[s].port);
        switch (kind) {
            case 2:
                e[6] = 5;
                break;
            case 3:
                e[6] = 6;
                break;
            case 8:
                e[6] = 5;
                break;
            case 9:
                e[6] = 21;
                break;
            default:
                e[6] = lowByte(kind);
                break;
        }
        if (kind == 2 || kind == 3 || kind == 8 || kind == 9)
            e[7] = static_cast<std::uint8_t>(s + 1);
    }

    // 9. Glimmar addresses from the switcher's link table. The runs are found first; a
    // table that holds more cameras than the run goes on into the entries after it, up to
    // the end of the table.
    struct Run {
        int start;
        int switcherIndex;
    };
    // The runs are collected before any address is written, because model 13 clears byte 7, by
    // which the entries are grouped, and may do so beyond its own run.
    std::vector<Run> runs;
    for (int i = 0; i < ChannelCount;) {
        const ChannelEntry& e = config.Channels[i];
        if (e[0] == 0 || e[6] != 6) {
            ++i;
            continue;
        }
        const std::uint8_t w = e[7];
        int j = i;
        while (j < ChannelCount && config.Channels[j][0] != 0 && config.Channels[j][6] == 6 &&
               config.Channels[j][7] == w)
            ++j;
        // Byte 6 is also 6 for a switcher of kind 6, which gets no number in byte 7; this test
        // keeps it out and guards the index.
        if (w >= 1 && w <= SwitcherCount)
            runs.push_back({i, w - 1});
        i = j;
    }
    for (const Run& run : runs) {
        const std::int32_t model = switcherInputs(config.Kms[run.switcherIndex].type);
        const auto& links = config.KommTable[run.switcherIndex];
        // The cursor runs on from link to link: with 4 cameras on link 0 and 2 on link 1, the
        // first four entries get link 0 and the next two link 1.
        int cursor = run.start;
        for (int f = 0; f < 16 && cursor < ChannelCount; ++f) {
            for (int i = 0; i < links[f] && cursor < ChannelCount; ++i, ++cursor) {
                ChannelEntry& e = config.Channels[cursor];
                // The link number goes above the camera index: camera 3 on link 2 gets 35 for
                // model 14 and 19 for the others. With model 14 the mask keeps three link bits, so
                // link 8 gives the same address bits as link 0.
                const int address = model == 14 ? (f << 4) & 0x70 : (f << 3) & 0x78;
                e[2] = static_cast<std::uint8_t>(i | address);
                if (model == 13)
                    e[7] = 0;
            }
        }
    }

    // 10.
    updateSwitcherWords(config);
    return keyboardBox;
}

// Reads Cameras, Kms and Bls, so it belongs after Init1part(), Clear1part() or Def1part().
void Init2part(TEquipConfig& config) {
    for (int s = 0; s < SwitcherCount; ++s) {
        const SwitcherEntry& sw = config.Kms[s];
        if (sw.type == 0) {
            config.SwMax[s] = 1;
            config.SwCameras[s] = 1;
            continue;
        }
        // For kind 3 the last two digits are a model, not an input count, so 315 allows 128
        // cameras. Otherwise 216 allows 16, and code 100, with remainder 0, allows 100.
        if (switcherKind(sw.type) == 3)
            config.SwMax[s] = 128;
        else
            config.SwMax[s] = switcherInputs(sw.type) != 0 ? switcherInputs(sw.type) : 100;
        const auto main = outputInput(sw.out1);
        config.SwCameras[s] = main ? config.Cameras[*main] : 1;
    }
    for (int i = 0; i < InputCountMax; ++i) {
        if (config.Bls[i].type == 0) {
            config.EdLinkState[i] = 0;
            config.EdDefMax[i] = 1;
            config.EdMax[i] = 1;
            config.EdSaved[i] = 0;
            config.EdCameras[i] = 0;
            continue;
        }
        config.EdDefMax[i] = 4;
        const auto link = decodeLink(config.Bls[i].link);
        if (!link) {
            config.EdLinkState[i] = 2;
            config.EdMax[i] = 4;
            // A free input's own count is also what the editor returns to after a link is made and
            // undone.
            config.EdSaved[i] = config.Cameras[i];
            config.EdCameras[i] = config.Cameras[i];
        } else if (link->output == 1) {
            const int j = link->switcherIndex;
            config.EdLinkState[i] = j * 10 + 1;
            config.EdMax[i] = config.SwMax[j];
            // The input's link decides here, replacing the value found through out1 in the first
            // loop.
            config.SwCameras[j] = config.Cameras[i];
            config.EdCameras[i] = config.Cameras[i];
            // Cameras now counts what is behind the switcher, so the input's own count is unknown
            // and starts at 1.
            config.EdSaved[i] = 1;
        } else {
            config.EdLinkState[i] = -1;
            config.EdMax[i] = 4;
            config.EdSaved[i] = 0;
            // Its cameras are shown through the main input, so counting them here as well would
            // double them.
            config.EdCameras[i] = 0;
        }
    }
}

// BranchSwitcher, SwInputs, SwKind and BranchOn must match the current switchers before this runs,
// as the states are read from them and not from the type codes.
void Def3part(TEquipConfig& config) {
    for (int i = 0; i < InputCountMax; ++i) {
        if (config.Bls[i].type == 0) {
            config.BtnInput[i] = 0;
            config.BtnSync[i] = 0;
            continue;
        }
        const auto link = decodeLink(config.Bls[i].link);
        config.BtnInput[i] = link && config.BranchSwitcher[link->switcherIndex] != 0 ? 1 : 2;
        config.BtnSync[i] = 2;
    }
    for (int s = 0; s < SwitcherCount; ++s) {
        const bool mainLinked = config.Kms[s].out1 != 0;
        // Code 100 passes this test because SwInputs holds 100 for it, not the remainder 0.
        if (config.SwInputs[s] == 0) {
            config.BtnSwitcher[s] = 0;
            config.BtnOutput[s] = {};
            continue;
        }
        const std::int32_t kind = config.SwKind[s];
        if (kind == 4) {
            config.BtnSwitcher[s] = mainLinked ? 2 : 1;
        } else if (kind == 1) {
            config.BtnSwitcher[s] = 0;
        } else if (kind > 4) {
            // Branch switchers arrive here too, with SwKind 5, 15 and so on up to 55.
            config.BtnSwitcher[s] = 0;
            for (int k = 0; k < 4; ++k)
                config.BtnOutput[s][k] = mainLinked && config.BranchOn[s][k] == 1 ? 2 : 1;
        }
    }
    for (int k = 0; k < DIBoardCount; ++k)
        config.BtnDI[k] = config.DIBs[k][0] != 0 ? 2 : 0;
}

}  // namespace vesk::testtool

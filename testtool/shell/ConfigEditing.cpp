/*
 * Applies link edits to the configuration and derives from it what the editor may offer. A link is
 * held twice, as a word on the switcher's output and a word on the input, and Links writes both
 * together. Def2part then compares each input's remembered state with the one its link word now
 * gives, and moves camera counts between input and switcher. The camera counts feed the numbering,
 * while the DI functions work on a board entry alone.
 */
#include "testtool/shell/ConfigEditing.h"

#include "testtool/shell/ViewRules.h"

#include <algorithm>
#include <numeric>

namespace vesk::testtool {

namespace {

std::int32_t& outputWord(SwitcherEntry& sw, int slot) {
    switch (slot) {
        case 0:
            return sw.out1;
        case 1:
            return sw.out2;
        case 2:
            return sw.out3;
        // Any other slot lands on the fourth output, so the range must be checked before the call.
        default:
            return sw.out4;
    }
}

// The cast lets reading share outputWord's choice of field; the word is only copied out, never
// written.
std::int32_t outputWordOf(const SwitcherEntry& sw, int slot) {
    return outputWord(const_cast<SwitcherEntry&>(sw), slot);
}

bool validOutput(const LinkClick& c) {
    return c.number >= 0 && c.number < SwitcherCount && c.slot >= 0 && c.slot < 4;
}

bool validInput(const LinkClick& c) {
    return c.number >= 0 && c.number < InputCountMax;
}

// Editor state an input should have from its link word.
std::int32_t linkState(const InputEntry& input) {
    // States: 0 no input, 2 no valid link, -1 on a further output, otherwise switcher index * 10 +
    // 1 for a first output. Index 1 gives 11, so the last digit tells a switcher state from 2.
    if (input.type == 0)
        return 0;
    const auto link = decodeLink(input.link);
    if (!link)
        return 2;
    return link->output == 1 ? link->switcherIndex * 10 + 1 : -1;
}

bool freeInput(const TEquipConfig& config, int i) {
    return config.Bls[i].type != 0 && config.Bls[i].link == 0;
}

bool freeUsableOutput(const TEquipConfig& config, int s, int k) {
    return k < usableOutputs(config.Kms[s].type) && outputWordOf(config.Kms[s], k) == 0;
}

}  // namespace

bool Links(TEquipConfig& config, const LinkClick& first, const LinkClick& second) {
    if (first.side == second.side)
        return false;
    // The two clicks may come in either order, so they are sorted by side first.
    const LinkClick& out = first.side == LinkClick::Output ? first : second;
    const LinkClick& in = first.side == LinkClick::Input ? first : second;
    if (!validOutput(out) || !validInput(in))
        return false;
    SwitcherEntry& sw = config.Kms[out.number];
    std::int32_t& word = outputWord(sw, out.slot);
    std::int32_t& link = config.Bls[in.number].link;
    if (first.checked && second.checked) {
        // Both words count from 1: input index 1 on output slot 1 of switcher index 0 stores 21 in
        // the output and 12 in the input.
        word = (in.number + 1) * 10 + 1;
        link = (out.number + 1) * 10 + out.slot + 1;
    } else {
        // Both clicked ends are cleared without checking that they point at each other;
        // linkEnabling offers only the present partner for this.
        word = 0;
        link = 0;
    }
    return true;
}

std::vector<SpinChange> Def2part(TEquipConfig& config) {
    std::vector<SpinChange> spins;
    for (int i = 0; i < InputCountMax; ++i) {
        const std::int32_t old = config.EdLinkState[i];
        const std::int32_t now = linkState(config.Bls[i]);
        // Inputs whose state is unchanged keep the count being edited.
        if (now == old)
            continue;
        if (now == -1) {
            // An input on a further output counts no cameras; its previous count is set aside for
            // when the link goes.
            config.EdSaved[i] = config.EdCameras[i];
            config.EdLinkState[i] = -1;
            config.EdMax[i] = 1;
            config.EdCameras[i] = 0;
            config.Cameras[i] = 0;
            spins.push_back({i, 1, 0});
            continue;
        }
        if (now == 0) {
            config.EdLinkState[i] = 0;
            continue;
        }
        if (now == 2) {
            // The count edited on a first output belongs to the switcher, so it is handed back
            // before EdCameras is overwritten below. Old state 11 writes to switcher index 1.
            if (old != -1 && old % 10 == 1 && old / 10 < SwitcherCount)
                config.SwCameras[old / 10] = config.EdCameras[i];
            config.EdLinkState[i] = 2;
            config.EdMax[i] = config.EdDefMax[i];
            config.EdCameras[i] = config.EdSaved[i];
        } else {
            // The switcher's maximum and count take over, and the input's own count waits in
            // EdSaved.
            const int j = now / 10;
            config.EdSaved[i] = config.EdCameras[i];
            config.EdLinkState[i] = now;
            config.EdMax[i] = config.SwMax[j];
            config.EdCameras[i] = config.SwCameras[j];
        }
        // Raised to 1 first, then cut to the maximum; a maximum of 0 still leaves 1 camera.
        if (config.EdCameras[i] <= 0)
            config.EdCameras[i] = 1;
        config.EdCameras[i] = std::min(config.EdCameras[i], std::max(config.EdMax[i], 1));
        config.Cameras[i] = config.EdCameras[i];
        spins.push_back({i, config.EdMax[i], config.EdCameras[i]});
    }
    return spins;
}

LinkEnabling linkEnabling(const TEquipConfig& config, const EditState& edit) {
    LinkEnabling e;
    if (!edit.editing)
        return e;
    if (!edit.pending) {
        bool someInputFree = false;
        for (int i = 0; i < InputCountMax; ++i)
            someInputFree = someInputFree || freeInput(config, i);
        bool someOutputFree = false;
        for (int s = 0; s < SwitcherCount; ++s) {
            for (int k = 0; k < usableOutputs(config.Kms[s].type); ++k) {
                // A linked output stays clickable so that it can be unlinked; a free one needs a
                // free input to go to.
                const bool linked = outputWordOf(config.Kms[s], k) != 0;
                e.output[s][k] = linked || someInputFree;
                someOutputFree = someOutputFree || !linked;
            }
        }
        for (int i = 0; i < InputCountMax; ++i) {
            if (config.Bls[i].type != 0 && config.Bls[i].type != TypeTw)
                e.input[i] = config.Bls[i].link != 0 || someOutputFree;
        }
        return e;
    }
    const LinkClick& p = edit.first;
    if (p.side == LinkClick::Output) {
        // The first end stays enabled while the second is awaited.
        if (validOutput(p))
            e.output[p.number][p.slot] = true;
        for (int i = 0; i < InputCountMax; ++i) {
            if (config.Bls[i].type == 0 || config.Bls[i].type == TypeTw)
                continue;
            // A checked first end may meet any free input, an unchecked one only the input it is
            // linked to.
            if (p.checked)
                e.input[i] = freeInput(config, i);
            else if (validOutput(p))
                e.input[i] = outputInput(outputWordOf(config.Kms[p.number], p.slot)) == i;
        }
    } else {
        if (validInput(p))
            e.input[p.number] = true;
        for (int s = 0; s < SwitcherCount; ++s) {
            for (int k = 0; k < usableOutputs(config.Kms[s].type); ++k) {
                // The same rule from the input's side, comparing its link word with the one Links
                // would write.
                if (p.checked)
                    e.output[s][k] = freeUsableOutput(config, s, k);
                else if (validInput(p))
                    e.output[s][k] = config.Bls[p.number].link == (s + 1) * 10 + k + 1;
            }
        }
    }
    return e;
}

Numbering cameraNumbering(std::int32_t currentChanBNC, std::int32_t spinValue, std::int32_t sum) {
    Numbering n;
    // The first cameras to appear start the numbering at 1, whatever the spin holds, and 0 leaves
    // the spin's range.
    if (sum > 0 && currentChanBNC == 0) {
        n.ChanBNC = 1;
        n.LastCamera = sum;
        n.spinRange = std::array<std::int32_t, 2>{1, 1024};
        return n;
    }
    if (sum > 0) {
        n.ChanBNC = spinValue;
        n.LastCamera = n.ChanBNC + sum - 1;
        // The block is moved down to end at 1024: first 1020 with 10 cameras would end at 1029, so
        // it becomes 1015 to 1024.
        if (n.LastCamera > 1024) {
            // More than 1024 cameras cannot be numbered at all; the first stays 1.
            n.ChanBNC = std::max(1025 - sum, 1);
            n.LastCamera = n.ChanBNC + sum - 1;
        }
        return n;
    }
    // With no cameras, first and last are both the spin's value, and 0 is allowed again.
    n.ChanBNC = spinValue;
    n.spinRange = std::array<std::int32_t, 2>{0, 1024};
    n.LastCamera = n.ChanBNC;
    return n;
}

void takeIpCameras(TEquipConfig& config, const DetectionTables& tables, std::int32_t count) {
    count = std::clamp<std::int32_t>(count, 0, ChannelCount);
    bool taken = false;
    for (int i = 0; i < std::clamp(tables.BoardCount, 0, InputCountMax); ++i) {
        // The input must be an IP input both as detected and as configured.
        if (tables.BoardType[i] != TypeIpInput || config.Bls[i].type != TypeIpInput)
            continue;
        config.Cameras[i] = count;
        taken = true;
    }
    // A count of 0 has been stored by now, but the numbering stays as it was.
    if (!taken || count == 0)
        return;
    const std::int32_t sum = std::accumulate(config.Cameras.begin(), config.Cameras.end(), 0);
    // The stored first camera also stands in for the spin's value.
    const Numbering n = cameraNumbering(config.ChanBNC, config.ChanBNC, sum);
    config.ChanBNC = n.ChanBNC;
    config.LastCamera = n.LastCamera;
}

int diMode(const DIBoardEntry& board, int link, int input) {
    if (link < 0 || link > 3 || input < 0 || input > 10)
        return 0;
    // Link 1, input 5 is in byte 8 + 4 + 1 = 13, bits 2 and 3.
    const std::uint8_t byte = board[8 + 4 * link + input / 4];
    return (byte >> (2 * (input % 4))) & 0x3;
}

void toggleDiMode(DIBoardEntry& board, int link, int input) {
    if (link < 0 || link > 3 || input < 0 || input > 10)
        return;
    std::uint8_t& byte = board[8 + 4 * link + input / 4];
    const int shift = 2 * (input % 4);
    const int mode = (byte >> shift) & 0x3;
    // Only this input's two bits change: for input 5, byte 0x55 becomes 0x59.
    const int next = mode == 1 ? 2 : 1;
    byte = static_cast<std::uint8_t>((byte & ~(0x3 << shift)) | (next << shift));
}

void setAllDiModes(DIBoardEntry& board, bool normallyClosed) {
    // 0x55 is mode 1 four times over and 0xAA mode 2; the last byte of each link leaves its top
    // two bits 0.
    const std::array<std::uint8_t, 4> group =
        normallyClosed ? std::array<std::uint8_t, 4>{0x55, 0x55, 0x55, 0x15}
                       : std::array<std::uint8_t, 4>{0xAA, 0xAA, 0xAA, 0x2A};
    for (int link = 0; link < 4; ++link)
        std::copy(group.begin(), group.end(), board.begin() + 8 + 4 * link);
}

}  // namespace vesk::testtool

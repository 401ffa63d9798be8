/*
 * Builds the table of board inputs from the driver's open block, then probes inputs for watchdogs
 * and switchers and links what answered. ReadBtType works on the detection tables, while the
 * search takes input types from the record. ProbeState steers the search: 1 lets an input be
 * probed, and 2 marks one that already gave a switcher. Found switchers travel in the screen
 * copies, where linkFoundSwitchers reads them, so it has to run after the search.
 */
#include "testtool/core/EquipDetection.h"

#include "platform/CodePage1251.h"
#include "testtool/core/EquipDerivation.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace vesk::testtool {

namespace {

using namespace std::chrono_literals;

// Indexed by board kind, which starts at 1; entry 0 only fills the place.
constexpr std::array<std::int32_t, 5> TypeOfKind = {0, 4, 32, 49, 64};

// The input is set back with zeros after the answer is read, so the probe mode does not stay on.
// An answer of 0 is a result like others: modes 11 and 17 take it as a find.
std::int32_t probe(CaptureDriver& driver, Clock& clock, int input, int mode) {
    driver.DDLLDigInit(input, mode, 0, 4, 0, 0);
    clock.sleepFor(100ms);
    DrvStatusBlock status{};
    driver.DDLLGetStatus(input, status);
    driver.DDLLDigInit(input, 0, 0, 0, 0, 0);
    return status.probeResult;
}

// Readies the board's bus before a switcher probe.
void PreFind(CaptureDriver& driver, Clock& clock, int input) {
    const std::array<std::uint8_t, 4> first = {0, 0, 0, 1};
    const std::array<std::uint8_t, 4> second = {0, 0, 0, 3};
    std::array<std::uint8_t, 4> in{};
    // Two transfers per round with 1 ms after each make at least 32 ms for every input probed;
    // what lands in `in` is not looked at.
    for (int round = 0; round < 16; ++round) {
        driver.DDLLI2C(input, first, in);
        clock.sleepFor(1ms);
        driver.DDLLI2C(input, second, in);
        clock.sleepFor(1ms);
    }
}

// Inputs of TypeTw are turned away here even though the search sets their ProbeState to 1.
bool probedInput(const TEquipConfig& config, const DetectionTables& tables, int input) {
    const std::int32_t type = config.Bls[input].type;
    return type != TypeIpInput && type != TypeTw && tables.ProbeState[input] == 1;
}

// One switcher probe over the inputs: `code` maps the answer to a switcher code (0: none).
template <typename CodeOf>
int findSwitchers(CaptureDriver& driver, Clock& clock, const TEquipConfig& config,
                  DetectionTables& tables, ScreenCopies& screen, int slot, int mode, CodeOf code) {
    for (int i = 0; i < InputCountMax; ++i) {
        if (!probedInput(config, tables, i))
            continue;
        PreFind(driver, clock, i);
        const std::int32_t found = code(probe(driver, clock, i, mode));
        // With all slots taken, the remaining inputs are still probed but their answers are
        // dropped.
        if (found == 0 || slot >= SwitcherCount)
            continue;
        screen.ScrSwitcherType[slot] = found;
        // Ports count from 1, so the 0 left by the reset means no port.
        screen.ScrSwitcherPort[slot] = i + 1;
        // Later passes skip this input, so one input gives at most one switcher.
        tables.ProbeState[i] = 2;
        ++slot;
    }
    return slot;
}

}  // namespace

void DetectionLog::Conf_Write(std::string_view text) const {
    std::error_code ec;
    if (m_file.empty() || !std::filesystem::is_regular_file(m_file, ec))
        return;
    // Binary mode keeps the line end a bare LF; text that does not convert to 1251 is written as
    // it came.
    std::ofstream out(m_file, std::ios::binary | std::ios::app);
    out << platform::utf8ToCp1251(text).value_or(std::string(text)) << '\n';
}

void ReadBtType(CaptureDriver& driver, DrvOpenBlock& block, DetectionTables& tables,
                const DetectionLog& log) {
    tables.BoardType = {};
    tables.BoardKind = {};
    tables.TwModel = {};
    const std::array<std::int32_t, 4> counts = {block.bt878Inputs, block.saa7134Inputs,
                                                block.twInputs, block.saa7134NbInputs};
    int n = 0;
    int bt878 = 0;
    // Inputs are numbered kind after kind, in the order of `counts`. Counts of 4, 0, 2, 0 give
    // kinds 1, 1, 1, 1, 3, 3 and types 4, 4, 4, 4, 49, 49.
    for (int kind = 1; kind <= 4; ++kind) {
        for (std::int32_t k = 0; k < counts[kind - 1] && n < InputCountMax; ++k) {
            tables.BoardKind[n] = kind;
            tables.BoardType[n] = TypeOfKind[kind];
            bt878 += kind == 1 ? 1 : 0;
            ++n;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (tables.BoardKind[i] != 3)
            continue;
        DrvStatusBlock status{};
        driver.DDLLGetStatus(i, status);
        tables.TwModel[i] = status.twModel;
    }
    const bool ip = block.ipFlag > 0 && n < InputCountMax;
    block.ipFlag = ip ? 1 : 0;
    if (ip) {
        tables.BoardKind[n] = BoardKindIpInput;
        tables.BoardType[n] = TypeIpInput;
        ++n;
    }
    tables.BoardCount = n;
    log.Conf_Write("Видео        : " + std::to_string(n));
    log.Conf_Write("Видео  Bt    : " + std::to_string(bt878));
}

void searchEquipment(CaptureDriver& driver, Clock& clock, const TEquipConfig& config,
                     DetectionTables& tables, ScreenCopies& screen, const SearchStatus& status) {
    screen.ScrSwitcherType = {};
    screen.ScrSwitcherPort = {};
    const int inputs = static_cast<int>(std::count_if(
        config.Bls.begin(), config.Bls.end(), [](const InputEntry& e) { return e.type != 0; }));
    // A sole input of type 64 in first place ends the search here: the switcher copies are already
    // cleared, but ScrWdInt and ProbeState keep their earlier contents.
    if (inputs == 1 && config.Bls[0].type == 64)
        return;

    tables.ProbeState = {};
    for (int i = 0; i < InputCountMax; ++i) {
        const std::int32_t type = config.Bls[i].type;
        // Inputs of these types are probed further only if mode 2 answers 1; types not named here
        // stay at 0 and are skipped.
        if (type == 1 || type == 4)
            tables.ProbeState[i] = probe(driver, clock, i, 2);
        else if (type == TypeTw)
            tables.ProbeState[i] = 1;
    }

    status("        Поиск WD, ждите . . . ");
    clock.sleepFor(2ms);
    screen.ScrWdInt = {};
    for (int i = 0; i < InputCountMax; ++i) {
        if (!probedInput(config, tables, i))
            continue;
        std::int32_t value = 0;
        // Bit 7 marks a watchdog and the low five bits hold the input number from 1, so input 0
        // gives 0x81 and input 27 gives 0x9C.
        if (driver.DDLLI2C_OFF(i, value) == 0)
            screen.ScrWdInt[i] = static_cast<std::uint8_t>(((i + 1) & 0x1F) | 0x80);
    }

    status("        Поиск коммутаторов, ждите . . . ");
    // The slot carries on from pass to pass, so switchers are ordered by pass first and by input
    // second. A 925 on input 0 and a 313 on input 3 land in slot 1 and slot 0.
    int slot = 0;
    slot = findSwitchers(driver, clock, config, tables, screen, slot, 11,
                         [](std::int32_t r) { return r == 0 ? CodeGlimmar : 0; });
    slot = findSwitchers(driver, clock, config, tables, screen, slot, 17,
                         [](std::int32_t r) { return r == 0 ? CodeMerad : 0; });
    slot = findSwitchers(driver, clock, config, tables, screen, slot, 7, [](std::int32_t r) {
        return r == 12 ? 212 : r == 14 ? 206 : 0;
    });
    // Mode 7 is asked again, now only of inputs where no pass has recorded a switcher.
    findSwitchers(driver, clock, config, tables, screen, slot, 7, [](std::int32_t r) {
        return r == 0 ? 824 : r == 8 ? 816 : 0;
    });
}

void linkFoundSwitchers(TEquipConfig& config, const ScreenCopies& screen) {
    config.KommTable = {};
    for (int s = 0; s < SwitcherCount; ++s) {
        const std::int32_t kind = switcherKind(screen.ScrSwitcherType[s]);
        const std::int32_t b = screen.ScrSwitcherPort[s];
        if ((kind != 2 && kind != 3 && kind != 8 && kind != 9) || b < 1 || b > InputCountMax)
            continue;
        // Both words are the partner's number from 1, times ten, plus 1. Switcher 0 on port 3 gets
        // out1 = 31, and Bls[2].link becomes 11. If two slots name one port, the later one
        // overwrites the link and the earlier output word is dropped below.
        config.Kms[s].out1 = b * 10 + 1;
        config.Bls[b - 1].link = (s + 1) * 10 + 1;
    }
    // The record's types are still those of before the search; the links are checked
    // against what was found.
    TEquipConfig found = config;
    for (int s = 0; s < SwitcherCount; ++s)
        found.Kms[s].type = screen.ScrSwitcherType[s];
    dropOneSidedLinks(found);
    for (int s = 0; s < SwitcherCount; ++s) {
        // Only the link words come back from the copy; the slot's type in the record stays as it
        // was.
        const std::int32_t type = config.Kms[s].type;
        config.Kms[s] = found.Kms[s];
        config.Kms[s].type = type;
    }
    for (int i = 0; i < InputCountMax; ++i)
        config.Bls[i].link = found.Bls[i].link;
}

}  // namespace vesk::testtool

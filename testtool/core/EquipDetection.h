// Equipment detection: the board inputs the capture driver reports (at every start) and the
// search for internal watchdogs and board-attached switchers ("Поиск нового оборудования").
//
// The IP-camera input: when the driver's open block says an IP-camera input follows the
// board inputs and there is room for it among the 28, it is counted as the last input, with
// the board kind 5 and the board type 160 (the type by which the rest of VeskTest knows it).
// With 28 board inputs there is no room and it is left out.
//
// The search waits between programming a probe and reading its answer. It waits through the
// Clock it is given, so the program's clock can keep the window painting meanwhile; it
// probes the inputs one after another, in the fixed order.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/core/CaptureDriver.h"
#include "testtool/core/EquipConfig.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::testtool {

inline constexpr std::int32_t BoardKindIpInput = 5;

// The detection log "VeskBtConfig.txt": written only when the file already exists (an
// installer creates it to collect what detection saw). Lines are 1251 text ending in LF.
class DetectionLog {
public:
    DetectionLog() = default;
    explicit DetectionLog(std::filesystem::path file) : m_file(std::move(file)) {}
    // Appends `text` (UTF-8) and LF; nothing when the file does not exist.
    void Conf_Write(std::string_view text) const;
    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// From the open block that DDLLOpen filled: BoardKind, BoardType, TwModel and BoardCount.
// Counts below 0 are taken as 0 and the inputs stop at 28. The block's IP flag is left 1 when
// the IP-camera input was counted, else 0.
void ReadBtType(CaptureDriver& driver, DrvOpenBlock& block, DetectionTables& tables,
                const DetectionLog& log);

// Switcher codes found by the probes.
inline constexpr std::int32_t CodeGlimmar = 313;
inline constexpr std::int32_t CodeMerad = 925;

using SearchStatus = std::function<void(const std::string&)>;

// Steps of the search up to the record: probes, internal watchdogs and switchers into
// `screen` (ScrWdInt, ScrSwitcherType, ScrSwitcherPort; every switcher found before is
// dropped), ProbeState into `tables`. `status` gets the texts for the status bar. Inputs are
// known by the record's types.
void searchEquipment(CaptureDriver& driver, Clock& clock, const TEquipConfig& config,
                     DetectionTables& tables, ScreenCopies& screen, const SearchStatus& status);

// Links the switchers found on board inputs to those inputs (output 1 of switcher s feeds
// the input named by its port) and clears every link table; links that name a switcher slot
// left empty, or that the other end no longer names, are dropped.
void linkFoundSwitchers(TEquipConfig& config, const ScreenCopies& screen);

}  // namespace vesk::testtool

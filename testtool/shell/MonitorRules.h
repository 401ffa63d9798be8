// The rules of the monitor dialog without widgets: which switcher output feeds which of the
// 16 monitors, the two-click editing of those feeds, which boxes may be clicked, and the
// camera ranges a monitor shows.
//
// A monitor takes at most one output (5..8, column 0..3) of each switcher, and at most four
// feeds in all (the record's monitor table has four pairs per monitor). Only switchers of
// kinds 8 and 9 have monitor outputs.
#pragma once

#include "testtool/core/EquipConfig.h"

#include <array>
#include <string>

namespace vesk::testtool {

inline constexpr int MonitorCount = 16;
inline constexpr int FeedsPerMonitor = 4;

// column[m][s]: the output column (0..3) of switcher s that feeds monitor m, or -1.
struct MonitorFeeds {
    std::array<std::array<int, SwitcherCount>, MonitorCount> column;
    MonitorFeeds() {
        for (auto& m : column)
            m.fill(-1);
    }
    int feeds(int monitor) const;
    bool feedsAny(int s, int c) const;
    bool operator==(const MonitorFeeds&) const = default;
};

bool hasMonitorOutputs(std::int32_t code);

// From the record's MonitorTable: pairs (main input number of the feeding switcher, column);
// the switcher is the one the main input's link names. Pairs that name nothing are skipped.
MonitorFeeds feedsFromTable(const TEquipConfig& config);
// Into the record's MonitorTable: each monitor's feeds in switcher order.
void feedsToTable(const MonitorFeeds& feeds, TEquipConfig& config);

// One end clicked: an output box (switcher, column) or a monitor box; `checked` is the box's
// state after the click.
struct MonitorClick {
    bool monitor = false;
    int switcher = 0;
    int column = 0;
    int monitorIndex = 0;
    bool checked = false;
};

class MonitorEditor {
public:
    explicit MonitorEditor(const TEquipConfig& config);

    void startEditing();
    // Apply: the feeds into the record. Cancel: the feeds as the record holds them.
    void apply(TEquipConfig& config);
    void cancel(const TEquipConfig& config);
    void click(const MonitorClick& click);

    bool editing() const { return m_editing; }
    bool pending() const { return m_pending; }
    const MonitorFeeds& feeds() const { return m_feeds; }

    // States of the boxes.
    bool outputChecked(int s, int c) const { return m_feeds.feedsAny(s, c); }
    bool monitorChecked(int m) const { return m_feeds.feeds(m) > 0; }
    bool outputEnabled(int s, int c) const;
    bool monitorEnabled(int m) const;

private:
    bool usable(int s) const { return hasMonitorOutputs(m_codes[s]); }
    void link(int s, int c, int m, bool feed);

    std::array<std::int32_t, SwitcherCount> m_codes{};
    MonitorFeeds m_feeds;
    bool m_editing = false;
    bool m_pending = false;
    MonitorClick m_first;
};

// Per input: its first and last camera number (0, 0 without cameras).
std::array<std::array<int, 2>, InputCountMax> cameraRanges(const TEquipConfig& config);
// The camera ranges of the main inputs of a monitor's feeding switchers: "1-8, 17, " and so on.
std::string monitorLabel(const TEquipConfig& config, const MonitorFeeds& feeds, int monitor);

}  // namespace vesk::testtool

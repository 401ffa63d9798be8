/*
 * Translates between the record's monitor table and a matrix of feeds, and runs the two-click
 * editing on that matrix. feedsFromTable() fills the matrix, click() pairs two clicks and passes
 * them to link(), and feedsToTable() writes the result back on apply. The enabled states are
 * worked out from the same matrix and the pending first click, so that the boxes offered match
 * what link() accepts.
 */
#include "testtool/shell/MonitorRules.h"

namespace vesk::testtool {

int MonitorFeeds::feeds(int monitor) const {
    int n = 0;
    for (const int c : column[monitor])
        n += c >= 0 ? 1 : 0;
    return n;
}

bool MonitorFeeds::feedsAny(int s, int c) const {
    for (const auto& m : column) {
        if (m[s] == c)
            return true;
    }
    return false;
}

bool hasMonitorOutputs(std::int32_t code) {
    const std::int32_t kind = switcherKind(code);
    return kind == 8 || kind == 9;
}

// A pair (3, 2) reads input 3, whose record is Bls[2]; if its link names output 1 of switcher 0,
// then column[m][0] becomes 2. If two pairs lead to the same switcher, the later one wins.
MonitorFeeds feedsFromTable(const TEquipConfig& config) {
    MonitorFeeds feeds;
    for (int m = 0; m < MonitorCount; ++m) {
        for (int p = 0; p < FeedsPerMonitor; ++p) {
            const int input = config.MonitorTable[m][2 * p];
            const int column = config.MonitorTable[m][2 * p + 1];
            // An empty pair has input 0 and is dropped here, before the number is used as an
            // index.
            if (input < 1 || input > InputCountMax || column > 3)
                continue;
            const auto link = decodeLink(config.Bls[input - 1].link);
            if (!link || link->output != 1)
                continue;
            if (!hasMonitorOutputs(config.Kms[link->switcherIndex].type))
                continue;
            if (feeds.feeds(m) < FeedsPerMonitor)
                feeds.column[m][link->switcherIndex] = column;
        }
    }
    return feeds;
}

void feedsToTable(const MonitorFeeds& feeds, TEquipConfig& config) {
    for (int m = 0; m < MonitorCount; ++m) {
        auto& row = config.MonitorTable[m];
        // Clearing first leaves unused pairs at zero, which feedsFromTable() skips.
        row = {};
        int p = 0;
        for (int s = 0; s < SwitcherCount && p < FeedsPerMonitor; ++s) {
            const auto main = outputInput(config.Kms[s].out1);
            // The table names a switcher by its main input, so a feed whose switcher has no such
            // input cannot be written.
            if (feeds.column[m][s] < 0 || !main)
                continue;
            // Inputs are numbered from 1 in the table: index 2 with column 1 is stored as (3, 1).
            row[2 * p] = static_cast<std::uint8_t>(*main + 1);
            row[2 * p + 1] = static_cast<std::uint8_t>(feeds.column[m][s]);
            ++p;
        }
    }
}

MonitorEditor::MonitorEditor(const TEquipConfig& config) : m_feeds(feedsFromTable(config)) {
    // The type codes are taken once; cancel() reloads the feeds but not these.
    for (int s = 0; s < SwitcherCount; ++s)
        m_codes[s] = config.Kms[s].type;
}

void MonitorEditor::startEditing() {
    m_editing = true;
    m_pending = false;
}

void MonitorEditor::apply(TEquipConfig& config) {
    m_editing = false;
    m_pending = false;
    feedsToTable(m_feeds, config);
}

void MonitorEditor::cancel(const TEquipConfig& config) {
    m_editing = false;
    m_pending = false;
    m_feeds = feedsFromTable(config);
}

void MonitorEditor::link(int s, int c, int m, bool feed) {
    if (s < 0 || s >= SwitcherCount || c < 0 || c > 3 || m < 0 || m >= MonitorCount || !usable(s))
        return;
    int& column = m_feeds.column[m][s];
    if (feed) {
        // The limit concerns new feeds. Moving a monitor to another output of the same switcher
        // replaces a column and leaves the count as it was.
        if (column < 0 && m_feeds.feeds(m) >= FeedsPerMonitor)
            return;
        column = c;
    } else if (column == c) {
        column = -1;
    }
}

void MonitorEditor::click(const MonitorClick& click) {
    if (!m_editing)
        return;
    if (!m_pending) {
        m_first = click;
        m_pending = true;
        return;
    }
    m_pending = false;
    // Two ends of the same kind make no feed, so clicking the first box again abandons the pair.
    if (click.monitor == m_first.monitor)
        return;
    const MonitorClick& output = m_first.monitor ? click : m_first;
    const MonitorClick& monitor = m_first.monitor ? m_first : click;
    // Output first: either end checked makes the feed; monitor first: the output decides.
    const bool feed = m_first.monitor ? output.checked : output.checked || monitor.checked;
    link(output.switcher, output.column, monitor.monitorIndex, feed);
}

bool MonitorEditor::outputEnabled(int s, int c) const {
    if (!m_editing || !usable(s))
        return false;
    if (!m_pending)
        return true;
    // With an output waiting for its monitor, just that output stays clickable, which lets the
    // user abandon the pair.
    if (!m_first.monitor)
        return s == m_first.switcher && c == m_first.column;
    const int m = m_first.monitorIndex;
    // A monitor already fed by this switcher offers that one output, whose click removes the feed.
    if (m_feeds.column[m][s] >= 0)
        return m_feeds.column[m][s] == c;
    // Free outputs of the switchers that do not feed the monitor yet.
    return !m_feeds.feedsAny(s, c) && m_feeds.feeds(m) < FeedsPerMonitor;
}

bool MonitorEditor::monitorEnabled(int m) const {
    if (!m_editing)
        return false;
    if (!m_pending) {
        // A monitor without feeds is worth clicking only while some usable output is still free.
        if (monitorChecked(m))
            return true;
        for (int s = 0; s < SwitcherCount; ++s) {
            for (int c = 0; c < 4 && usable(s); ++c) {
                if (!m_feeds.feedsAny(s, c))
                    return true;
            }
        }
        return false;
    }
    if (m_first.monitor)
        return m == m_first.monitorIndex;
    const int s = m_first.switcher;
    // Checked means the output was free, so monitors with room are offered; otherwise the ones it
    // feeds, for removal.
    if (m_first.checked)
        return m_feeds.column[m][s] < 0 && m_feeds.feeds(m) < FeedsPerMonitor;
    return m_feeds.column[m][s] == m_first.column;
}

std::array<std::array<int, 2>, InputCountMax> cameraRanges(const TEquipConfig& config) {
    std::array<std::array<int, 2>, InputCountMax> ranges{};
    // Numbers run on across the inputs: starting at 1 with 8, 0 and 4 cameras gives 1-8, (0, 0)
    // and 9-12.
    int next = config.ChanBNC;
    for (int i = 0; i < InputCountMax; ++i) {
        const int cameras = config.Cameras[i];
        if (cameras < 1)
            continue;
        ranges[i] = {next, next + cameras - 1};
        next += cameras;
    }
    return ranges;
}

std::string monitorLabel(const TEquipConfig& config, const MonitorFeeds& feeds, int monitor) {
    const auto ranges = cameraRanges(config);
    std::string text;
    for (int s = 0; s < SwitcherCount; ++s) {
        const auto main = outputInput(config.Kms[s].out1);
        if (feeds.column[monitor][s] < 0 || !main)
            continue;
        const auto [first, last] = ranges[*main];
        if (!text.empty())
            text += " ";
        // Each entry keeps its trailing comma and space, so two entries read "1-8,  17, " with two
        // spaces between. A main input without cameras shows as "0, ".
        text += first == last ? std::to_string(first) + ", "
                              : std::to_string(first) + "-" + std::to_string(last) + ", ";
    }
    return text;
}

}  // namespace vesk::testtool

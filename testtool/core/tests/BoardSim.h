// The board simulator program run for a test: its boards' terminals and what they received.
#pragma once

#include "platform/Process.h"
#include "platform/SerialPort.h"
#include "platform/tests/TestSupport.h"
#include "testing/TempDir.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vesk::testtool::test {

class BoardSim {
public:
    // Starts the simulator with a scenario; ok() tells whether its terminals are up.
    explicit BoardSim(const std::string& scenario) {
        const auto yaml = m_dir.path() / "boards.yaml";
        std::ofstream(yaml) << scenario;
        const auto ports = m_dir.path() / "ports";
        m_log = m_dir.path() / "board.log";
        m_reaper.pid =
            platform::startDetached(
                VESK_BOARD_SIM, {yaml.string(), "--ports", ports.string(), "--log", m_log.string()})
                .valueOr(0);
        if (m_reaper.pid <= 0 || !vesk::test::waitUntil([&] { return exists(ports); }))
            return;
        std::ifstream in(ports);
        std::string name, path;
        while (in >> name >> path)
            m_paths[name] = path;
    }

    bool ok() const { return !m_paths.empty(); }
    const std::string& path(const std::string& board) const { return m_paths.at(board); }

    // COMn -> the board's terminal; every other port names a device that does not exist.
    platform::SerialPortMap map(const std::map<int, std::string>& boards) const {
        platform::SerialPortMap map;
        for (int n = 1; n <= 32; ++n)
            map.setDevice(n, (m_dir.path() / ("no-such-port-" + std::to_string(n))).string());
        for (const auto& [n, board] : boards)
            map.setDevice(n, path(board));
        return map;
    }

    // The log lines so far ("NAME rx XX", "NAME tx XX ...").
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static bool exists(const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    }

    vesk::test::TempDir m_dir;
    vesk::test::Reaper m_reaper{0};
    std::filesystem::path m_log;
    std::map<std::string, std::string> m_paths;
};

}  // namespace vesk::testtool::test

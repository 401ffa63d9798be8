// vesk-board-sim: plays DI boards, watchdog/DI boards and COM switchers on pseudo-terminals.
//
//   vesk-board-sim SCENARIO [--ports FILE] [--log FILE]
//
// Opens one pseudo-terminal per board of the scenario (BoardScenario.h) and answers what the
// port layer sends until it is stopped. The ports file (written whole once all terminals
// are open; standard output without --ports) holds one line per board: its name, a blank
// and the terminal's path, to be given to VeskTest as VESK_COM<n>. The log gets a line per
// byte received ("NAME rx XX") and per answer sent ("NAME tx XX XX ..."), and "NAME gone"
// when a board vanishes.
#include "drivers/board-sim/BoardScenario.h"
#include "platform/AtomicFile.h"
#include "platform/PseudoTerminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// An answer already spoiled and waiting for its time; bytes is empty for a silenced one.
struct Pending {
    Clock::time_point due;
    boardsim::Bytes bytes;
    bool vanish = false;  // the terminal closes once the bytes are sent
};

// The terminal sits behind a pointer, so its address stays the same when the ports vector grows
// and moves its elements.
struct Port {
    std::unique_ptr<platform::PseudoTerminal> terminal;
    boardsim::Board board;
    std::list<Pending> pending;
};

// Every byte brings its own leading blank, so the result can follow "rx" or "tx" directly: {0x02,
// 0x1F} becomes " 02 1F". The buffer just fits a blank, two digits and the final zero.
std::string hex(const boardsim::Bytes& bytes) {
    std::string out;
    char b[4];
    for (const std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, " %02X", v);
        out += b;
    }
    return out;
}

constexpr const char* kUsage = "usage: vesk-board-sim SCENARIO [--ports FILE] [--log FILE]\n";

// Exit status 2 marks a wrong command line; failures in reading, opening or writing return 1.
int refuse(const std::string& why) {
    std::cerr << "vesk-board-sim: " << why << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for in all arguments before anything else is checked, so it also works after
    // a wrong option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    if (argv[1][0] == '-')
        return refuse(std::string("the scenario file comes first, not '") + argv[1] + "'");
    std::string portsFile;
    std::string logFile;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--ports" && arg != "--log")
            return refuse((arg.starts_with('-') ? "unknown option '" : "unexpected argument '") +
                          arg + "'");
        if (i + 1 >= argc)
            return refuse("option '" + arg + "' needs a value (FILE)");
        (arg == "--ports" ? portsFile : logFile) = argv[++i];
    }

    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    // Copying through rdbuf leaves the state of in alone, so the test below catches a file that
    // did not open, while an empty one goes on to the parser.
    text << in.rdbuf();
    if (!in) {
        std::cerr << "vesk-board-sim: cannot read " << argv[1] << "\n";
        return 1;
    }
    boardsim::BoardScenarioResult scenario = boardsim::parseBoardScenario(text.str());
    if (!scenario.error.empty()) {
        std::cerr << "vesk-board-sim: " << argv[1] << ": " << scenario.error << "\n";
        return 1;
    }

    std::vector<Port> ports;
    std::string listing;
    for (boardsim::BoardSpec& spec : scenario.boards) {
        auto terminal = std::make_unique<platform::PseudoTerminal>();
        if (const platform::Result<> opened = terminal->open(); !opened) {
            std::cerr << "vesk-board-sim: " << opened.text() << "\n";
            return 1;
        }
        // The name has to be read before the spec is moved into the Board on the next line.
        listing += spec.name + " " + terminal->slavePath() + "\n";
        ports.push_back({std::move(terminal), boardsim::Board(std::move(spec)), {}});
    }
    std::ofstream log;
    if (!logFile.empty())
        log.open(logFile, std::ios::app);
    if (portsFile.empty()) {
        std::cout << listing << std::flush;
    } else if (const platform::Result<> written = platform::writeFileAtomically(portsFile, listing);
               !written) {
        std::cerr << "vesk-board-sim: " << portsFile << ": " << written.text() << "\n";
        return 1;
    }

    std::vector<platform::PseudoTerminal*> terminals;
    for (Port& p : ports)
        terminals.push_back(p.terminal.get());
    for (;;) {
        // Sleeps at most 200 ms, less when an answer falls due sooner: with answers due in 30 and
        // 300 ms it is 30. An overdue one counts as zero, never as a negative wait.
        auto wait = std::chrono::milliseconds(200);
        const auto now = Clock::now();
        for (Port& p : ports)
            for (const Pending& a : p.pending)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::max(a.due - now, Clock::duration::zero())));
        platform::waitForInput(terminals, wait);

        for (Port& p : ports) {
            std::uint8_t buffer[256];
            const auto got = p.terminal->read(buffer);
            for (std::size_t i = 0; got && i < *got; ++i) {
                if (log.is_open())
                    log << p.board.spec().name << " rx" << hex({buffer[i]}) << std::endl;
                // The speed is asked for with each byte, so a port that changes its speed between
                // commands is judged by the current one.
                const auto answer = p.board.receive(buffer[i], p.terminal->slaveBaud());
                if (!answer)
                    continue;
                // A fault is taken only once there is an answer, so bytes the board ignores do not
                // use up the list.
                const boardsim::Fault fault = p.board.nextFault();
                p.pending.push_back({Clock::now() + std::chrono::milliseconds(fault.delayMs),
                                     boardsim::spoil(*answer, fault),
                                     fault.kind == boardsim::Fault::Kind::Vanish});
            }
            // Answers not yet due are passed over instead of holding up the rest, so one delayed
            // by 300 ms can be overtaken by a later one without delay.
            for (auto it = p.pending.begin(); it != p.pending.end();) {
                if (it->due > Clock::now()) {
                    ++it;
                    continue;
                }
                // A silenced answer is neither sent nor logged, only removed.
                if (!it->bytes.empty()) {
                    p.terminal->write(it->bytes);
                    if (log.is_open())
                        log << p.board.spec().name << " tx" << hex(it->bytes) << std::endl;
                }
                if (it->vanish) {
                    p.terminal->close();
                    // Answers still waiting are dropped with the terminal. Clearing the list
                    // invalidates the iterator, so the loop has to be left before the erase below.
                    p.pending.clear();
                    if (log.is_open())
                        log << p.board.spec().name << " gone" << std::endl;
                    break;
                }
                it = p.pending.erase(it);
            }
        }
    }
}

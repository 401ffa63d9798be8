// The rules of TFTestDIB (DIBoardForm.h): the digital-input (DI) and watchdog board test,
// without widgets: the board's entry taken apart, the squares of its inputs and outputs, the
// board's answers decoded into their states, the relay check and the watchdog exchanges,
// over the COM-port layer.
//
// A board has up to four links of 8, 9 or 11 inputs (a link of nine inputs also has two
// relay outputs); link i shows squares 11i .. 11i + 10 (0-based), square 0 of a link the
// rightmost, link 0 the rightmost group. A square's state is -1 (no reading), 0 (closed)
// or 1 (open); closed inputs are lime, open ones silver, and a square without a reading
// keeps its colour.
//
// Answers: a 16-bit word gives input k + 1 in bit k (1 = open); an input whose mode field is
// 0 is not in use and gets no reading. A link of eight inputs answers its eight inputs with
// a flag in place of the rest: those inputs (9 to 11) get no reading, and a nine-input link
// keeps its outputs. The watchdog/DI board answers one byte with its eight inputs, all of
// which are read (its entry may hold no input modes). A board that does not answer, or
// answers what is not an answer, gives the status " Нет данных от СОМ-порта " and leaves
// the squares as they were.
#pragma once

#include "qtcommon/Clock.h"
#include "testtool/core/BoardAnswers.h"
#include "testtool/core/ComPort.h"
#include "testtool/core/EquipConfig.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testtool {

inline constexpr std::int32_t DiLinks = 4;
inline constexpr std::int32_t DiShapesPerLink = 11;
inline constexpr std::int32_t DiShapes = DiLinks * DiShapesPerLink;
// DI board index of the watchdog/DI board (the entry after the four DI boards).
inline constexpr std::int32_t WatchdogBoardIndex = 4;
// Pause between a command and the read of its answer.
inline constexpr std::chrono::milliseconds DiAnswerPause{50};

inline const std::string NoComData = " Нет данных от СОМ-порта ";

// Link kind (inputs: 8, 9 or 11; 0 no link) of link i (0..3): byte 2 + i.
std::int32_t diLinkKind(const DIBoardEntry& entry, std::int32_t link);
// 2-bit mode of input j (0..10) of link i: 0 not used, 1 NC, 2 NO.
std::int32_t diInputMode(const DIBoardEntry& entry, std::int32_t link, std::int32_t input);
// True for the link kinds that are polled: 8, 9 and 11.
bool diPolledKind(std::int32_t kind);
// Number of kind-9 links: the links with relay outputs.
std::int32_t diOutputLinkCount(const DIBoardEntry& entry);
// The link (0..3) of the relay check's item numbered `number` (1-based): the number-th link
// with outputs, counted from link 0. Nothing when there is no such link.
std::optional<std::int32_t> relayLink(const DIBoardEntry& entry, std::int32_t number);

// The link captions under the squares for 1..4 links (counted from the left); empty for any
// other count.
std::string diLinkCaptions(std::int32_t links);
// " COM - n (inputs-outputs )", with " + WD" for the watchdog/DI board.
std::string diPanelText(const DIBoardEntry& entry, bool watchdogBoard);
// The form's caption for DI board `index` (0..3, or WatchdogBoardIndex).
std::string diFormCaption(std::int32_t index, std::int32_t diCount);
// Items of the relay check's link choice: "n    " for n = count .. 1.
std::vector<std::string> relayItems(std::int32_t outputLinks);

// Geometry of the squares.
inline constexpr std::int32_t DiShapeSize = 16;
inline constexpr std::int32_t DiShapeTop = 100;
inline constexpr std::int32_t DiPanelTop = DiShapeTop + DiShapeSize;
inline constexpr std::int32_t DiPanelHeight = 36;
struct ShapePlace {
    std::int32_t left = 0;
    std::int32_t top = 0;
    bool visible = false;

    bool operator==(const ShapePlace&) const = default;
};
// Where square `shape` (0..43) lies in the form as laid out.
ShapePlace laidOutShape(std::int32_t shape);
// The squares for a board: a missing link hides its 11, a link of eight hides its last 3,
// and the two outputs of a nine-input link move below the panel, under squares 4 and 5.
std::array<ShapePlace, DiShapes> diShapePlaces(const DIBoardEntry& entry);

enum class ShapeColour { Silver, Lime, Yellow };

// The states and colours of the 44 squares. It lives as long as the form, so states that
// a showing leaves as they were come from the showing before.
class DiBoardModel {
public:
    // The show handler's states: every input of a link of 11 or 8 without a reading, a
    // nine-input link's inputs likewise and its outputs from their mode fields (0 or 1 ->
    // closed, 2 -> open, 3 as it was); every square silver.
    void show(const DIBoardEntry& entry, bool watchdogBoard);

    // Links polled in turn: those of kind 8, 9 and 11.
    const std::vector<std::int32_t>& polledLinks() const { return m_polled; }
    // The command that asks link i for its inputs; a nine-input link carries its output
    // states in bits 0 and 1.
    std::uint8_t command(std::int32_t link) const;

    // A DI board's answer to link i's command. False (and nothing decoded) for no answer.
    bool takeAnswer(std::int32_t link, const DiAnswer& answer);
    // The watchdog/DI board's input byte (-1: no answer).
    bool takeWatchdogAnswer(std::int32_t link, int answer);

    // Pressing or releasing output o (1 or 2) of link i flips its state (0 -> 1, else 0).
    void flipOutput(std::int32_t link, std::int32_t output);
    // Both outputs of every link silver.
    void clearOutputColours();
    void setColour(std::int32_t shape, ShapeColour colour) {
        m_colour[static_cast<std::size_t>(shape)] = colour;
    }

    std::int32_t state(std::int32_t shape) const {
        return m_state[static_cast<std::size_t>(shape)];
    }
    ShapeColour colour(std::int32_t shape) const {
        return m_colour[static_cast<std::size_t>(shape)];
    }
    const DIBoardEntry& entry() const { return m_entry; }
    bool watchdogBoard() const { return m_watchdog; }

    // Square of input/output j (0..10) of link i.
    static std::int32_t shapeOf(std::int32_t link, std::int32_t j) {
        return link * DiShapesPerLink + j;
    }

private:
    void beginReading(std::int32_t link);
    void recolour(std::int32_t link);

    DIBoardEntry m_entry{};
    bool m_watchdog = false;
    std::vector<std::int32_t> m_polled;
    std::array<std::int32_t, DiShapes> m_state{};
    std::array<ShapeColour, DiShapes> m_colour{};
};

// The marks of the test that outlive a showing.
struct DiTestMarks {
    bool outputCheck = false;  // the relay check is on
    // Set while a watchdog exchange is under way (and after a reset test that was not
    // acknowledged, until the form is shown again): polling and the relay check wait.
    bool watchdogBusy = false;
    bool watchdogError = false;
    std::int32_t outputLinks = 0;
    std::int32_t relayTicks = 0;
    std::int32_t linkUnderTest = 0;
};

// One step of the relay check: which link, the command, and which output is lit.
struct RelayStep {
    std::int32_t link = 0;
    std::uint8_t command = 0;
    std::int32_t litOutput = 0;  // 1 or 2

    bool operator==(const RelayStep&) const = default;
};
// The next step for the chosen item (item index of the link choice); counts the tick.
// Nothing when the chosen number names no link with outputs.
std::optional<RelayStep> nextRelayStep(DiTestMarks& marks, const DIBoardEntry& entry,
                                       std::int32_t itemIndex);

// The blink of the reset-test button: red on the third tick, black again on the fourth,
// which also ends the blinking and clears the watchdog-busy mark.
class WatchdogBlink {
public:
    enum class Step { None, Red, Black };
    void reset() { m_counter = 0; }
    Step tick(DiTestMarks& marks);

private:
    std::int32_t m_counter = 0;
};

// The board traffic of the test through the COM-port layer (its port already open).
class DiBoardTestRun {
public:
    DiBoardTestRun(ComPort& port, Clock& clock, DiTestMarks& marks);

    // The show handler: the model's states, the marks of a new showing (relay ticks 0, the
    // busy mark of an earlier failed reset test cleared, the relay check off).
    void show(const DIBoardEntry& entry, bool watchdogBoard);
    // 'q' and then 'r' must each come back: false (and the error mark) otherwise.
    bool probeWatchdog();

    // The link to poll next, in turn; nothing when no link is polled.
    std::optional<std::int32_t> nextLink();
    // The two halves of one poll, DiAnswerPause apart.
    bool sendPoll(std::int32_t link);
    bool readPoll(std::int32_t link);
    // Both halves with the pause between them. True when the board answered.
    bool pollLink(std::int32_t link);

    // The two halves of a relay-check step.
    bool sendRelay(const RelayStep& step);
    bool readRelay();

    // Starts the watchdog reset test ('s'): true when the board acknowledged it.
    bool resetTest();

    DiBoardModel& model() { return m_model; }
    const std::string& status() const { return m_status; }

private:
    // One watchdog command and its answer read with `count`.
    int watchdogExchange(std::uint8_t command, int count);
    void setStatus(bool answered) { m_status = answered ? std::string() : NoComData; }

    ComPort& m_port;
    Clock& m_clock;
    DiTestMarks& m_marks;
    DiBoardModel m_model;
    std::size_t m_next = 0;
    std::string m_status = " ";
};

}  // namespace vesk::testtool

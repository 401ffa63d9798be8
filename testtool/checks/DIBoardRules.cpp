/*
 * Turns a board's configuration bytes into link kinds, captions and square positions, and runs the
 * polling, relay and watchdog exchanges that update the squares. The free functions only read the
 * entry, apart from the relay step, which also advances the shared marks. The model keeps a copy
 * of the entry with states and colours, and the test run drives it through the port. A showing has
 * to come first, since it fills the list of polled links. A poll then goes from choosing a link
 * through command, pause and read to decoding, and colours change only after an accepted answer.
 */
#include "testtool/checks/DIBoardRules.h"

namespace vesk::testtool {

namespace {

// Squares of a link: 11 at a pitch of 15 pixels from right to left; links 180 apart.
constexpr std::int32_t RightmostLeft = 830;
constexpr std::int32_t ShapePitch = 15;
constexpr std::int32_t LinkPitch = 180;

// Within a link: inputs 9..11 of a link of eight are hidden; squares 9 and 10 (0-based)
// are the outputs of a nine-input link.
constexpr std::int32_t FirstOutput = 9;

// The kind doubles as the number of input squares, so an unknown kind gives 0 and the loops
// bounded by it do nothing.
std::int32_t shownSquares(std::int32_t kind) {
    return kind == 11 || kind == 8 || kind == 9 ? kind : 0;
}

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

}  // namespace

std::int32_t diLinkKind(const DIBoardEntry& entry, std::int32_t link) {
    if (link < 0 || link >= DiLinks)
        return 0;
    return entry[static_cast<std::size_t>(2 + link)];
}

std::int32_t diInputMode(const DIBoardEntry& entry, std::int32_t link, std::int32_t input) {
    if (link < 0 || link >= DiLinks || input < 0 || input >= DiShapesPerLink)
        return 0;
    // Each link has four mode bytes from byte 8 on, with four inputs to a byte, lowest bits first.
    // Input 9 of link 1 is in byte 8 + 4 + 2 = 14, bits 2 and 3.
    const std::uint8_t byte = entry[static_cast<std::size_t>(8 + 4 * link + input / 4)];
    return (byte >> (2 * (input % 4))) & 0x03;
}

bool diPolledKind(std::int32_t kind) {
    return shownSquares(kind) != 0;
}

std::int32_t diOutputLinkCount(const DIBoardEntry& entry) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < DiLinks; ++i)
        if (diLinkKind(entry, i) == 9)
            ++count;
    return count;
}

// The count rises only on links of kind 9, because the kind is tested first. With kinds 9, 11, 9,
// 0, number 2 gives link 2; number 0 or below matches nothing, as the count is at least 1 when
// compared.
std::optional<std::int32_t> relayLink(const DIBoardEntry& entry, std::int32_t number) {
    std::int32_t seen = 0;
    for (std::int32_t i = 0; i < DiLinks; ++i)
        if (diLinkKind(entry, i) == 9 && ++seen == number)
            return i;
    return std::nullopt;
}

std::string diLinkCaptions(std::int32_t links) {
    switch (links) {
        case 4:
            return " зв-4" + blanks(22) + "звено-3" + blanks(31) + "звено-2" + blanks(31) +
                   "звено-1 ";
        case 3:
            return blanks(31) + "звено-3" + blanks(31) + "звено-2" + blanks(31) + "звено-1 ";
        case 2:
            return blanks(77) + "звено-2" + blanks(31) + "звено-1 ";
        case 1:
            return blanks(123) + "звено-1 ";
        default:
            return {};
    }
}

// Kinds are summed as input counts and each link of kind 9 adds two outputs: kinds 11, 9, 8, 0 on
// port 3 give " COM - 3 (28-2 )".
std::string diPanelText(const DIBoardEntry& entry, bool watchdogBoard) {
    std::int32_t inputs = 0;
    for (std::int32_t i = 0; i < DiLinks; ++i)
        inputs += diLinkKind(entry, i);
    std::string text = " COM - " + std::to_string(entry[0]) + " (" + std::to_string(inputs) + "-" +
                       std::to_string(2 * diOutputLinkCount(entry)) + " )";
    if (watchdogBoard)
        text += " + WD";
    return text;
}

std::string diFormCaption(std::int32_t index, std::int32_t diCount) {
    if (index == WatchdogBoardIndex)
        return "Проверка VESK-WD/DI ";
    if (diCount <= 1)
        return "Проверка платы цифровых входов ";
    return "Проверка платы цифровых входов. Плата " + std::to_string(index + 1);
}

// The numbers run downwards, so the item at index i stands for link number outputLinks - i;
// nextRelayStep() relies on this order to turn an index back into a number.
std::vector<std::string> relayItems(std::int32_t outputLinks) {
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < outputLinks; ++i)
        items.push_back(std::to_string(outputLinks - i) + "    ");
    return items;
}

// Square 25 is square 3 of link 2, so its left edge is 830 - 45 - 360 = 425.
ShapePlace laidOutShape(std::int32_t shape) {
    const std::int32_t link = shape / DiShapesPerLink;
    const std::int32_t j = shape % DiShapesPerLink;
    return {RightmostLeft - ShapePitch * j - LinkPitch * link, DiShapeTop, true};
}

std::array<ShapePlace, DiShapes> diShapePlaces(const DIBoardEntry& entry) {
    std::array<ShapePlace, DiShapes> places{};
    for (std::int32_t link = 0; link < DiLinks; ++link) {
        const std::int32_t kind = diLinkKind(entry, link);
        for (std::int32_t j = 0; j < DiShapesPerLink; ++j) {
            ShapePlace& p = places[static_cast<std::size_t>(DiBoardModel::shapeOf(link, j))];
            p = laidOutShape(DiBoardModel::shapeOf(link, j));
            p.visible = kind != 0 && !(kind == 8 && j >= 8);
        }
        if (kind != 9)
            continue;
        for (std::int32_t o = 0; o < 2; ++o) {
            ShapePlace& out =
                places[static_cast<std::size_t>(DiBoardModel::shapeOf(link, FirstOutput + o))];
            // The outputs go one square below the panel, at 100 + 36 + 16 = 152, and borrow the
            // left edges of squares 4 and 5: 770 and 755 on link 0.
            out.top = DiShapeTop + DiPanelHeight + DiShapeSize;
            out.left = laidOutShape(DiBoardModel::shapeOf(link, 4 + o)).left;
        }
    }
    return places;
}

void DiBoardModel::show(const DIBoardEntry& entry, bool watchdogBoard) {
    m_entry = entry;
    m_watchdog = watchdogBoard;
    m_polled.clear();
    for (std::int32_t link = 0; link < DiLinks; ++link) {
        const std::int32_t kind = diLinkKind(entry, link);
        // A zero in byte 1 keeps the whole board out of polling, though its states are still set
        // up below.
        if (entry[1] != 0 && diPolledKind(kind))
            m_polled.push_back(link);
        auto* states = &m_state[static_cast<std::size_t>(shapeOf(link, 0))];
        if (kind == 11 || kind == 8) {
            for (std::int32_t j = 0; j < DiShapesPerLink; ++j)
                states[j] = -1;
        } else if (kind == 9) {
            for (std::int32_t j = 0; j < FirstOutput; ++j)
                states[j] = -1;
            for (std::int32_t j = FirstOutput; j < DiShapesPerLink; ++j) {
                const std::int32_t mode = diInputMode(entry, link, j);
                if (mode != 3)
                    states[j] = mode == 2 ? 1 : 0;
            }
        }
    }
    // Colours start afresh whatever the states are; an input turns lime only once an answer has
    // been decoded.
    m_colour.fill(ShapeColour::Silver);
}

// The link number sits in bits 2 and 3. For link 2 of kind 9 with output 1 at state 1 and output 2
// at 0, the result is 0x40 + 0x08 + 0x01 = 0x49.
std::uint8_t DiBoardModel::command(std::int32_t link) const {
    std::int32_t command = 0x40 | ((link << 2) & 0x0C);
    if (diLinkKind(m_entry, link) == 9) {
        command |= state(shapeOf(link, FirstOutput)) & 1;
        command |= (state(shapeOf(link, FirstOutput + 1)) & 1) << 1;
    }
    return static_cast<std::uint8_t>(command);
}

void DiBoardModel::beginReading(std::int32_t link) {
    // 11 or 8 inputs, or the 9 inputs of a link with outputs (its outputs keep their states).
    const std::int32_t inputs = shownSquares(diLinkKind(m_entry, link));
    for (std::int32_t j = 0; j < inputs; ++j)
        m_state[static_cast<std::size_t>(shapeOf(link, j))] = -1;
}

// State -1 matches neither branch, which is how a square without a reading keeps its last colour.
// On a nine-input link the loop stops before the outputs, whose colours belong to the relay check.
void DiBoardModel::recolour(std::int32_t link) {
    const std::int32_t squares = shownSquares(diLinkKind(m_entry, link));
    for (std::int32_t j = 0; j < squares; ++j) {
        const auto s = static_cast<std::size_t>(shapeOf(link, j));
        if (m_state[s] == 0)
            m_colour[s] = ShapeColour::Lime;
        else if (m_state[s] == 1)
            m_colour[s] = ShapeColour::Silver;
    }
}

bool DiBoardModel::takeAnswer(std::int32_t link, const DiAnswer& answer) {
    if (link < 0 || link >= DiLinks)
        return false;
    // The old readings are dropped before the answer is examined, so after a failed poll the
    // states are -1 while the colours still show the last good reading.
    beginReading(link);
    if (!answer.answered())
        return false;
    const bool outputs = diLinkKind(m_entry, link) == 9;
    // A link of eight answers only its eight inputs; the rest of its word is a flag.
    const std::int32_t decoded = answer.kind == DiAnswer::Kind::EightInputs ? 8 : DiShapesPerLink;
    for (std::int32_t k = 0; k < DiShapesPerLink; ++k) {
        std::int32_t& s = m_state[static_cast<std::size_t>(shapeOf(link, k))];
        if (k >= decoded) {
            // A short answer says nothing about the outputs, and their states must survive because
            // command() sends them with the next poll.
            if (!(outputs && k >= FirstOutput))
                s = -1;
            continue;
        }
        // Any non-zero mode lets the bit through unchanged. Word 0x0005 makes inputs 1 and 3 open
        // and the other used inputs closed.
        s = diInputMode(m_entry, link, k) == 0 ? -1 : (answer.word >> k) & 1;
    }
    recolour(link);
    return true;
}

// The answer is an int so that -1 stays distinct from the byte 0xFF, which means eight open
// inputs. 0xFE gives input 1 closed and inputs 2 to 8 open.
bool DiBoardModel::takeWatchdogAnswer(std::int32_t link, int answer) {
    if (link < 0 || link >= DiLinks)
        return false;
    beginReading(link);
    if (answer < 0)
        return false;
    for (std::int32_t k = 0; k < DiShapesPerLink; ++k)
        m_state[static_cast<std::size_t>(shapeOf(link, k))] = k < 8 ? (answer >> k) & 1 : -1;
    recolour(link);
    return true;
}

// Only the stored state changes here; it reaches the board with the next command() for this link.
// A state of -1 becomes 0.
void DiBoardModel::flipOutput(std::int32_t link, std::int32_t output) {
    if (link < 0 || link >= DiLinks || output < 1 || output > 2)
        return;
    std::int32_t& s = m_state[static_cast<std::size_t>(shapeOf(link, FirstOutput + output - 1))];
    s = s == 0 ? 1 : 0;
}

void DiBoardModel::clearOutputColours() {
    for (std::int32_t link = 0; link < DiLinks; ++link)
        for (std::int32_t j = FirstOutput; j < DiShapesPerLink; ++j)
            setColour(shapeOf(link, j), ShapeColour::Silver);
}

// The tick is counted before the link is looked up, so a step that finds no link still changes the
// parity. The lit output is the one whose bit is clear: on link 2 an odd tick gives 0x4A and
// output 1, an even tick 0x49 and output 2.
std::optional<RelayStep> nextRelayStep(DiTestMarks& marks, const DIBoardEntry& entry,
                                       std::int32_t itemIndex) {
    ++marks.relayTicks;
    const std::optional<std::int32_t> link = relayLink(entry, marks.outputLinks - itemIndex);
    if (!link)
        return std::nullopt;
    marks.linkUnderTest = *link;
    const bool even = marks.relayTicks % 2 == 0;
    const auto base = static_cast<std::uint8_t>(((*link << 2) & 0x0C) | (even ? 0x41 : 0x42));
    return RelayStep{*link, base, even ? 2 : 1};
}

// Returning the counter to 0 on the fourth tick lets the next blink run its full length without a
// call to reset().
WatchdogBlink::Step WatchdogBlink::tick(DiTestMarks& marks) {
    ++m_counter;
    if (m_counter == 3)
        return Step::Red;
    if (m_counter > 3) {
        m_counter = 0;
        marks.watchdogBusy = false;
        return Step::Black;
    }
    return Step::None;
}

// The port, clock and marks are held by reference and must outlive this object.
DiBoardTestRun::DiBoardTestRun(ComPort& port, Clock& clock, DiTestMarks& marks)
    : m_port(port), m_clock(clock), m_marks(marks) {}

void DiBoardTestRun::show(const DIBoardEntry& entry, bool watchdogBoard) {
    m_model.show(entry, watchdogBoard);
    m_marks.outputLinks = diOutputLinkCount(entry);
    m_marks.relayTicks = 0;
    m_marks.outputCheck = false;
    m_marks.watchdogBusy = false;
    m_next = 0;
    m_status.assign(1, ' ');
}

// A failed write returns -1 at once, without the pause or a read.
int DiBoardTestRun::watchdogExchange(std::uint8_t command, int count) {
    if (!m_port.WriteWD(command))
        return -1;
    m_clock.sleepFor(DiAnswerPause);
    return m_port.ReadPortWD(count);
}

// 'r' is sent even when 'q' has failed, and either mismatch sets the error mark. The busy mark
// covers both exchanges and is cleared on either outcome.
bool DiBoardTestRun::probeWatchdog() {
    m_marks.watchdogBusy = true;
    m_marks.watchdogError = false;
    for (const std::uint8_t command : {std::uint8_t{'q'}, std::uint8_t{'r'}})
        if (watchdogExchange(command, 1) != command)
            m_marks.watchdogError = true;
    m_marks.watchdogBusy = false;
    return !m_marks.watchdogError;
}

// With links 0, 2 and 3 polled, successive calls give 0, 2, 3, 0. The empty list is handled first
// because the remainder needs a non-zero size.
std::optional<std::int32_t> DiBoardTestRun::nextLink() {
    const std::vector<std::int32_t>& links = m_model.polledLinks();
    if (links.empty())
        return std::nullopt;
    const std::int32_t link = links[m_next % links.size()];
    m_next = (m_next + 1) % links.size();
    return link;
}

// The watchdog board gets the same 'p' whichever link is given; there the link only decides which
// squares readPoll() fills, so both halves need the same one.
bool DiBoardTestRun::sendPoll(std::int32_t link) {
    if (m_model.watchdogBoard())
        return m_port.WriteWD('p');
    return m_port.WritePort(m_model.command(link));
}

bool DiBoardTestRun::readPoll(std::int32_t link) {
    const bool answered = m_model.watchdogBoard()
                              ? m_model.takeWatchdogAnswer(link, m_port.ReadPortWD(4))
                              : m_model.takeAnswer(link, m_port.ReadPort5());
    setStatus(answered);
    return answered;
}

// Success is judged by the read alone; the result of the write is not used.
bool DiBoardTestRun::pollLink(std::int32_t link) {
    sendPoll(link);
    m_clock.sleepFor(DiAnswerPause);
    return readPoll(link);
}

bool DiBoardTestRun::sendRelay(const RelayStep& step) {
    const std::int32_t lit = DiBoardModel::shapeOf(step.link, FirstOutput + step.litOutput - 1);
    // The sum picks the partner output: lit output 1 gives square 10 of the link, lit output 2
    // gives square 9.
    const std::int32_t other = DiBoardModel::shapeOf(step.link, FirstOutput + 2 - step.litOutput);
    m_model.setColour(lit, ShapeColour::Yellow);
    m_model.setColour(other, ShapeColour::Silver);
    return m_port.WritePort(step.command);
}

// The answer only proves that the board responded; it is not decoded into states, and a good one
// leaves the status text as it was.
bool DiBoardTestRun::readRelay() {
    const bool answered = m_port.ReadPort5().answered();
    if (!answered)
        m_status = NoComData;
    return answered;
}

// The busy mark stays set on return even after an acknowledgement; the fourth tick of
// WatchdogBlink or a new show() clears it.
bool DiBoardTestRun::resetTest() {
    m_marks.watchdogBusy = true;
    return watchdogExchange('s', 5) == 's';
}

}  // namespace vesk::testtool

// Log messages stored by the LogDB writer and read back through the reader that the viewer
// uses: every message comes back in order with its type, time, text, arguments, CPU load and
// counter report, and every log file with its description.
//
// The input is a list of messages of two log files of one module, built as a producer builds
// them (texts with their zero, arguments serialised in order while they fit 255 bytes, dumps
// in pieces), each:
//   byte: type (value modulo 12, plus 1) and, in bit 4, the log file
//   2 bytes: milliseconds after the previous message; 2 bytes: CPU load
//   2 bytes: text length (modulo 4096), then the text's bytes
//   byte: number of arguments (modulo 8), each a code byte (modulo 13) and its value
//   type 6: colour (4), period (2), calls (4), data (8), largest piece (4), time (4),
//           longest time (2); type 7: a byte of first piece (bit 0), last piece (bit 1) and
//           format (bits 2-4)
// Messages the writer refuses are left out, as the log file leaves them out. Each input is
// written into a new day file, committed, closed and read back.
#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDBReader.h"
#include "devlib/logdb/LogDatabase.h"
#include "devlib/logdb/LogMessageStore.h"

#include "LogDBRowsInput.h"
#include "testing/TempDir.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace vesk;
namespace fs = std::filesystem;

constexpr std::int64_t kJune1st2017 = 17318LL * 86400000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "logdb_round_trip: %s\n", what.c_str());
    __builtin_trap();
}

void expect(bool holds, const std::string& what) {
    if (!holds)
        fail(what);
}

// Lines go nowhere: the folder does not exist.
const CLogDBErrorLog g_errors("/nonexistent-vesk-fuzz/LogDBErrors.txt");

// The run's folder and its day file.
class CRunFolder {
public:
    bool ok() const { return m_folder.ok(); }
    fs::path file() const { return m_folder.path() / "Fuzz.ldb"; }
    void clear() const {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file().string() + suffix, ignored);
    }

private:
    test::TempDir m_folder;
};

std::string bytesOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string upToZero(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

CLogMesArg readArgument(fuzz::CInput& in) {
    switch (in.byte() % 13) {
        case CLogMesArg::Bool:
            return CLogMesArg((in.byte() & 1) != 0);
        case CLogMesArg::Int8:
            return CLogMesArg(in.value<std::int8_t>());
        case CLogMesArg::Int16:
            return CLogMesArg(in.value<std::int16_t>());
        case CLogMesArg::Int32:
            return CLogMesArg(in.value<std::int32_t>());
        case CLogMesArg::Int64:
            return CLogMesArg(in.value<std::int64_t>());
        case CLogMesArg::UInt8:
            return CLogMesArg(in.value<std::uint8_t>());
        case CLogMesArg::UInt16:
            return CLogMesArg(in.value<std::uint16_t>());
        case CLogMesArg::UInt32:
            return CLogMesArg(in.value<std::uint32_t>());
        case CLogMesArg::UInt64:
            return CLogMesArg(in.value<std::uint64_t>());
        case CLogMesArg::Float:
            return CLogMesArg(in.value<float>());
        case CLogMesArg::Double:
            return CLogMesArg(in.value<double>());
        case CLogMesArg::Text:
            return CLogMesArg(bytesOf(in.bytes(in.byte())));
        default:
            return CLogMesArg();
    }
}

// One message as a producer builds it.
struct Input {
    int logFile = 0;
    std::unique_ptr<StLogMessage> message = std::make_unique<StLogMessage>();
};

Input readMessage(fuzz::CInput& in, std::int64_t& time) {
    Input m;
    const std::uint8_t head = in.byte();
    StLogMesProps& p = m.message->props;
    p.type = head % 12 + 1;
    m.logFile = (head >> 4) & 1;
    time += in.value<std::uint16_t>();
    p.dateTime = time;
    p.cpuLoad = in.value<std::uint16_t>();
    const auto text = in.bytes(in.value<std::uint16_t>() % StLogMessage::TextAreaSize);
    std::memcpy(m.message->textArea, text.data(), text.size());
    const bool raw = p.type == LogMesDump || p.type == LogMesDataChunk;
    const bool marker = p.type == LogMesLostMarker || p.type == LogMesCutMarker;
    if (marker)
        p.size = 0;
    else if (raw || (p.type == LogMesSeparator && text.empty()))
        p.size = static_cast<std::uint16_t>(text.size());
    else
        p.size = static_cast<std::uint16_t>(text.size() + 1);  // the characters and a zero

    const int argCount = in.byte() % 8;
    for (int i = 0; i < argCount; ++i) {
        const CLogMesArg arg = readArgument(in);
        if (arg.isEmpty())
            continue;
        if (p.argsSize + arg.serializedSize() > 255)
            break;  // as the log file: in order, up to the first that does not fit
        p.argsSize = static_cast<std::uint8_t>(
            p.argsSize + arg.serialize(std::span<std::uint8_t>(m.message->argsArea + p.argsSize,
                                                               255u - p.argsSize)));
        ++p.argCount;
    }
    if (p.type == LogMesPerfStats) {
        p.color = in.value<std::int32_t>();
        p.period = in.value<std::uint16_t>();
        p.callCount = in.value<std::int32_t>();
        p.dataCount = in.value<std::int64_t>();
        p.dataMax = in.value<std::int32_t>();
        p.timeCount = in.value<std::int32_t>();
        p.timeMax = in.value<std::uint16_t>();
    } else if (p.type == LogMesDump) {
        const std::uint8_t flags = in.byte();
        p.firstPart = flags & 1;
        p.lastPart = (flags >> 1) & 1;
        p.format = (flags >> 2) & 7;
    }
    return m;
}

// A row as the reader must give it back.
struct Row {
    std::int32_t type = 0;
    std::int64_t time = 0;
    std::uint16_t cpuLoad = 0;
    bool dump = false;  // a Dumps row: a DumpID, no text
    std::string text;
    std::string args;
    int argCount = 0;
    const StLogMesProps* report = nullptr;  // type 6
    std::string counterName;
    std::int32_t counterColour = 0;
};

struct Expected {
    std::array<std::vector<Row>, 2> rows;            // per log file, in order
    std::vector<std::pair<int, std::size_t>> order;  // every row: log file and its index
    std::array<bool, 2> listed = {false, false};     // has a LogFiles row
    std::array<std::string, 2> description;
    // The name and colour of a counter's first report.
    std::map<std::int32_t, std::pair<std::string, std::int32_t>> counters;
};

// What a stored message leaves, by the format.
void noteStored(Expected& e, const Input& m) {
    const StLogMesProps& p = m.message->props;
    const std::string text = bytesOf(m.message->usedText());
    const std::string args = bytesOf(m.message->usedArgs());
    if (p.type == LogMesDescription) {
        e.description[m.logFile] = upToZero(text);
        return;
    }
    Row row;
    row.type = p.type;
    row.time = p.dateTime;
    row.cpuLoad = p.cpuLoad;
    switch (p.type) {
        case LogMesLostMarker:
        case LogMesCutMarker:
            row.type = LogMesWarning;
            row.text = std::string(p.type == LogMesLostMarker ? logdb::lostMessagesMarkerText()
                                                              : logdb::cutMessageMarkerText());
            break;
        case LogMesPerfStats: {
            row.report = &p;
            const std::string name = upToZero(text);
            const auto counter =
                e.counters.try_emplace(logdb::textId(name), name, p.color).first->second;
            row.counterName = counter.first;
            row.counterColour = counter.second;
            break;
        }
        case LogMesDump:
            if (!(p.format >= 5 && p.firstPart && p.lastPart)) {
                row.dump = true;
                row.cpuLoad = 0;  // a dump's row has no CPU load
                break;
            }
            row.text = upToZero(text);  // a one-piece dump kept as a text
            [[fallthrough]];
        default:
            if (p.type != LogMesDump)
                row.text = text;
            // A row without a stored text has no arguments (a dump's text that begins with
            // its zero is stored, and keeps them).
            if (!text.empty()) {
                row.args = args;
                row.argCount = p.argCount;
            }
            break;
    }
    e.order.emplace_back(m.logFile, e.rows[m.logFile].size());
    e.rows[m.logFile].push_back(std::move(row));
}

void checkRow(const Row& want, const logdb::MessageRow& got, const std::string& where) {
    const StLogMesProps& r = got.record;
    expect(r.type == want.type, where + ": type");
    expect(r.dateTime == want.time, where + ": time");
    expect(r.cpuLoad == want.cpuLoad, where + ": CPU load");
    expect((r.dumpID != 0) == want.dump, where + ": dump id");
    expect(bytesOf(got.text) == want.text, where + ": text");
    expect(bytesOf(got.args) == want.args, where + ": arguments");
    expect(r.argCount == want.argCount, where + ": argument count");
    if (want.report) {
        const StLogMesProps& p = *want.report;
        expect(r.period == p.period && r.callCount == p.callCount && r.dataCount == p.dataCount &&
                   r.dataMax == p.dataMax && r.timeCount == p.timeCount && r.timeMax == p.timeMax,
               where + ": counter values");
        expect(r.counterID == logdb::textId(want.counterName), where + ": counter id");
        expect(r.color == want.counterColour, where + ": counter colour");
        expect(bytesOf(got.counterName) == want.counterName, where + ": counter name");
    }
}

void readBack(const fs::path& file, const Expected& e,
              const std::array<CLogMessageStore*, 2>& stores) {
    logdb::CLogDBReader reader(file, 0);
    expect(reader.state() == logdb::CLogDBReader::OpenState::Opened, "the file does not open");

    std::map<std::uint32_t, std::pair<std::string, std::string>> logFiles;
    expect(reader
               .readLogFiles([&](const logdb::LogFileRow& row) {
                   logFiles[row.id] = {bytesOf(row.name), bytesOf(row.description)};
               })
               .ok(),
           "reading the log files");
    std::size_t listed = 0;
    for (int f = 0; f < 2; ++f) {
        if (!e.listed[f])
            continue;
        ++listed;
        const auto it = logFiles.find(static_cast<std::uint32_t>(stores[f]->logFileId()));
        expect(it != logFiles.end(), "a log file is not listed");
        expect(it->second.first == stores[f]->identity().name, "a log file's name");
        expect(it->second.second == e.description[f], "a log file's description");
    }
    expect(logFiles.size() == listed, "log files that were never written are listed");

    for (int f = 0; f < 2; ++f) {
        const auto id = static_cast<std::uint32_t>(stores[f]->logFileId());
        for (const auto columns : {logdb::MessageColumns::Full, logdb::MessageColumns::Map}) {
            std::size_t i = 0;
            const bool full = columns == logdb::MessageColumns::Full;
            const logdb::ReadEnd end = reader.readMessages(
                id, std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::int64_t>::max(), columns,
                [&](const logdb::MessageRow& row) {
                    const std::string where = "log file " + std::to_string(f) + " row " +
                                              std::to_string(i) + (full ? "" : " (map)");
                    expect(i < e.rows[f].size(), where + ": one too many");
                    const Row& want = e.rows[f][i++];
                    if (full) {
                        checkRow(want, row, where);
                    } else {
                        expect(row.record.type == want.type, where + ": type");
                        expect(row.record.dateTime == want.time, where + ": time");
                    }
                });
            expect(end.ok(), "reading the messages: " + end.error);
            expect(i == e.rows[f].size(), "log file " + std::to_string(f) + ": rows missing");
        }
    }

    std::size_t i = 0;
    expect(reader
               .readAllMessages([&](const logdb::MessageMapRow& row) {
                   expect(i < e.order.size(), "the all-messages map: one too many");
                   const auto [f, k] = e.order[i++];
                   const Row& want = e.rows[f][k];
                   expect(row.logFileId == static_cast<std::uint32_t>(stores[f]->logFileId()) &&
                              row.type == want.type && row.dateTime == want.time,
                          "the all-messages map: row " + std::to_string(i - 1));
               })
               .ok(),
           "reading the all-messages map");
    expect(i == e.order.size(), "the all-messages map: rows missing");

    std::optional<std::int64_t> first, last;
    expect(reader.readFirstMessageTime(first).ok() && reader.readLastMessageTime(last).ok(),
           "reading the first and last time");
    if (e.order.empty()) {
        expect(!first && !last, "a time without messages");
    } else {
        const auto timeOf = [&](std::size_t n) {
            return e.rows[e.order[n].first][e.order[n].second].time;
        };
        expect(first == timeOf(0), "the first time");
        expect(last == timeOf(e.order.size() - 1), "the last time");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CRunFolder folder;
    if (!folder.ok())
        return 0;
    folder.clear();

    fuzz::CInput in(data, size);
    std::vector<Input> messages;
    std::int64_t time = kJune1st2017;
    while (!in.atEnd())
        messages.push_back(readMessage(in, time));

    CLogMessageStore main({"Main", "Fuzz", "1"});
    CLogMessageStore other({"Other", "Fuzz", "1"});
    const std::array<CLogMessageStore*, 2> stores = {&main, &other};
    Expected expected;
    {
        CLogDatabase db(g_errors);
        // The file is thrown away after the run: no need to wait for the disk.
        if (!db.open(folder.file().string()) || !db.execute("PRAGMA synchronous=OFF;") ||
            !db.beginTransaction())
            fail("cannot open the day file");
        for (const Input& m : messages) {
            if (CLogMessageStore::refusal(*m.message))
                continue;
            expected.listed[m.logFile] = true;
            const auto outcome = stores[m.logFile]->store(db, *m.message);
            if (outcome == CLogMessageStore::Outcome::DatabaseFailed)
                fail("the writer failed: " + db.errorText());
            if (outcome == CLogMessageStore::Outcome::Stored)
                noteStored(expected, m);
        }
        if (!db.commitTransaction())
            fail("the commit failed");
    }
    readBack(folder.file(), expected, stores);
    return 0;
}

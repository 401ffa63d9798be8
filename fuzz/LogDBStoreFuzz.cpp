// Log message records as the LogDB writer takes them out of a pipe (another process may have
// written them), stored into an in-memory LogDB database; and day folder names as a folder
// scan finds them.
//
// The input is cut into records of 4440 bytes (the last one filled up with zeros). Each input
// runs in one transaction that is rolled back, so the database stays small.
#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBErrorLog.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogDatabase.h"
#include "devlib/logdb/LogMessageStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Lines go nowhere: the folder does not exist.
const vesk::CLogDBErrorLog g_errors("/nonexistent-vesk-fuzz/LogDBErrors.txt");

vesk::CLogDatabase& database() {
    static vesk::CLogDatabase db(g_errors);
    if (!db.isOpen())
        db.open(":memory:");
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data),
                                std::min<std::size_t>(size, 16));
    if (const auto day = vesk::logdb::parseDayFolderName(name))
        (void)vesk::logdb::dayFolderName(*day);
    if (size >= 8) {
        std::int64_t time;
        std::memcpy(&time, data, sizeof time);
        if (const auto day = vesk::logdb::logDayOf(time))
            (void)vesk::logdb::dayFolderName(*day);
    }

    vesk::CLogDatabase& db = database();
    if (!db.isOpen() || !db.beginTransaction())
        return 0;
    vesk::CLogMessageStore logFile({"Fuzz", "Fuzz", "1"});
    auto message = std::make_unique<vesk::StLogMessage>();
    for (std::size_t at = 0; at < size; at += sizeof(vesk::StLogMessage)) {
        const std::size_t n = std::min(size - at, sizeof(vesk::StLogMessage));
        std::memset(static_cast<void*>(message.get()), 0, sizeof(vesk::StLogMessage));
        std::memcpy(static_cast<void*>(message.get()), data + at, n);
        if (vesk::CLogMessageStore::refusal(*message))
            continue;
        if (logFile.store(db, *message) == vesk::CLogMessageStore::Outcome::DatabaseFailed)
            break;
    }
    db.rollbackTransaction();
    return 0;
}

// A program that logs through CLogFileWriter, started by the writer tests.
//
//   logdb_writer_child <Logs folder> exit <count>
//       writes <count> messages "n=1".. and returns from main at once, leaving the storing
//       and the commit to the program's exit
//   logdb_writer_child <Logs folder> closeall <count>
//       writes <count> messages, waits until they are stored, shuts every writer down with
//       CLogFileWriter::closeAll, writes one more (refused) and ends, leaving "write=0" (or
//       "write=1" when that write was taken) in the file "after" beside the Logs folder; when
//       the shut-down fails it stores "closeAll failed" and ends with status 3
//   logdb_writer_child <Logs folder> alternate <count>
//       writes <count> records "n=1".. (at most what the pipe holds), alternately on 1 and
//       2 June 2017, so that every record changes the day; waits until the first two are
//       stored, then writes the others and returns from main at once: the program's exit
//       stores them, each day change running the clean-up
//   logdb_writer_child <Logs folder> stream
//       writes "n=1", "n=2", ... until it is killed, never more than the pipe holds
//   logdb_writer_child <Logs folder> lasttask <count>
//       writes <count> messages, waits until they are stored, and exits while one more task
//       of the writer (a stand-in for a slow last one) holds it: the exit lets go of the
//       writer and of the writers' pool first, so the writer and the pool end on the pool's
//       worker when that task ends. Once that worker has ended it creates the file "ended"
//       beside the Logs folder and ends with status 0
//   logdb_writer_child <Logs folder> paced <count> <log file name> [<file size limit>]
//       writes <count> messages "<log file name> n=1".., never more than the pipe holds (no
//       message is lost to a full pipe), with a flush() after every 2000 and at the end, and
//       writes "flush=1" (every flush() said everything was stored) or "flush=0" into the
//       file "<log file name>.flush" beside the Logs folder.
//       With a limit, no file of the process may grow beyond that many bytes (a full disk
//       for the databases, while the error log stays small)
#include "devlib/logdb/LogFileWriter.h"
#include "testing/ProcessThreads.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_releaseLastTask{false};
std::atomic<pid_t> g_lastTaskThread{0};
std::filesystem::path g_endedFile;

// Runs after the exit has let go of the writers' pool: ends the last task, waits for the
// pool's worker that ran it to end, and tells that the program got this far.
void endLastTask() {
    g_releaseLastTask = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_lastTaskThread.load() == 0 || !vesk::test::threadHasEnded(g_lastTaskThread.load())) {
        if (std::chrono::steady_clock::now() > deadline)
            ::_exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream(g_endedFile) << "ended\n";
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[2];
    if (mode == "lasttask") {
        // Registered before the writers' databases and pool are made, so it runs after the
        // exit has committed the databases and let go of the pool.
        g_endedFile = std::filesystem::path(argv[1]).parent_path() / "ended";
        std::atexit(&endLastTask);
    }
    if (mode == "paced" && argc == 6) {
        ::signal(SIGXFSZ, SIG_IGN);
        const auto limit = static_cast<rlim_t>(std::atoll(argv[5]));
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 4;
    }
    vesk::CLogFileWriter::setLogsFolder(argv[1]);
    const std::string logName = mode == "paced" && argc >= 5 ? argv[4] : "Child";
    const auto writer = vesk::CLogFileWriter::create(logName, true, "Camera", "1.0");
    if (mode == "exit" && argc == 4) {
        const long count = std::atol(argv[3]);
        for (long i = 1; i <= count; ++i)
            writer->writeMessage(vesk::LogMesInfo, "n=" + std::to_string(i));
        return 0;
    }
    if (mode == "closeall" && argc == 4) {
        const long count = std::atol(argv[3]);
        for (long i = 1; i <= count; ++i)
            writer->writeMessage(vesk::LogMesInfo, "n=" + std::to_string(i));
        while (!writer->drained())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!vesk::CLogFileWriter::closeAll()) {
            writer->writeMessage(vesk::LogMesInfo, "closeAll failed");
            writer->flush();
            return 3;
        }
        const bool taken = writer->writeMessage(vesk::LogMesInfo, "after the shut-down");
        std::ofstream(std::filesystem::path(argv[1]).parent_path() / "after")
            << "write=" << (taken ? 1 : 0) << "\n";
        return 0;
    }
    if (mode == "alternate" && argc == 4) {
        constexpr std::int64_t MsPerDay = 86400000;
        constexpr std::int64_t June1st2017 = 17318 * MsPerDay;
        const long count = std::atol(argv[3]);
        vesk::StLogMessage record{};
        record.props.type = vesk::LogMesInfo;
        for (long i = 1; i <= count; ++i) {
            const std::string text = "n=" + std::to_string(i);
            std::memcpy(record.textArea, text.c_str(), text.size() + 1);
            record.props.size = static_cast<std::uint16_t>(text.size() + 1);
            record.props.dateTime = June1st2017 + (i % 2) * MsPerDay + i;
            if (!writer->writeRecord(record))
                return 5;
            // A program that has run for a while: its writer has stored before.
            if (i == 2 && !writer->flush())
                return 3;
        }
        return 0;
    }
    if (mode == "lasttask" && argc == 4) {
        const long count = std::atol(argv[3]);
        for (long i = 1; i <= count; ++i)
            writer->writeMessage(vesk::LogMesInfo, "n=" + std::to_string(i));
        if (!writer->flush())
            return 3;
        const bool queued = writer->submit([w = writer] {
            g_lastTaskThread = vesk::test::currentThreadId();
            while (!g_releaseLastTask.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        return queued ? 0 : 5;
    }
    if (mode == "paced" && argc >= 5) {
        const long count = std::atol(argv[3]);
        bool flushed = true;
        for (long i = 1; i <= count; ++i) {
            if (!writer->writeMessage(vesk::LogMesInfo, logName + " n=" + std::to_string(i)))
                return 5;
            // A quarter of the pipe at most is waiting at any time.
            if (i % 256 == 0)
                while (!writer->isReady())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (i % 2000 == 0)
                flushed = writer->flush(std::chrono::seconds(120)) && flushed;
        }
        flushed = writer->flush(std::chrono::seconds(120)) && flushed;
        std::ofstream(std::filesystem::path(argv[1]).parent_path() / (logName + ".flush"))
            << "flush=" << (flushed ? 1 : 0) << "\n";
        return 0;
    }
    if (mode == "stream") {
        for (long i = 1;; ++i) {
            writer->writeMessage(vesk::LogMesInfo, "n=" + std::to_string(i));
            // Lets the writer catch up, so that no message is lost to a full pipe.
            if (i % 256 == 0)
                while (!writer->isReady())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return 2;
}

// A program that logs through CLogFileWriter, started by the writer tests.
//
//   logdb_writer_child <Logs folder> exit <count>
//       writes <count> messages "n=1".. and returns from main at once, leaving the storing
//       and the commit to the program's exit
//   logdb_writer_child <Logs folder> closeall <count>
//       writes <count> messages, waits until they are stored, shuts every writer down with
//       CLogFileWriter::closeAll, writes one more (not stored) and ends; when the shut-down
//       fails it stores "closeAll failed" and ends with status 3
//   logdb_writer_child <Logs folder> stream
//       writes "n=1", "n=2", ... until it is killed, never more than the pipe holds
#include "devlib/logdb/LogFileWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    vesk::CLogFileWriter::setLogsFolder(argv[1]);
    const std::string mode = argv[2];
    const auto writer = vesk::CLogFileWriter::create("Child", true, "Camera", "1.0");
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
        writer->writeMessage(vesk::LogMesInfo, "after the shut-down");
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

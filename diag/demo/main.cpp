// Writes a demonstration "Logs" folder for VeskDiag:
//     vesk_diag_demo <program folder> [--days N] [--messages N] [--seed N]
// The folder gets "<program folder>/Logs", which must not hold anything yet.
#include "diag/demo/DemoLogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s <program folder> [--days N] [--messages N] [--seed N]\n"
                 "Writes <program folder>/Logs: N days up to today (default 5), about N\n"
                 "ordinary messages per log file and day (default 400).\n",
                 program);
    return 2;
}

bool number(const char* text, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= lo && value <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-')
        return usage(argv[0]);
    vesk::diag::demo::DemoOptions options;
    // Absolute: the writer keeps the folder's settings file relative to its own program
    // folder, the day folders relative to the current one.
    options.logsFolder = std::filesystem::absolute(std::filesystem::path(argv[1]) / "Logs");
    for (int i = 2; i < argc; i += 2) {
        long long value = 0;
        if (i + 1 >= argc)
            return usage(argv[0]);
        if (std::strcmp(argv[i], "--days") == 0 && number(argv[i + 1], 1, 60, value))
            options.days = static_cast<int>(value);
        else if (std::strcmp(argv[i], "--messages") == 0 && number(argv[i + 1], 0, 100000, value))
            options.messagesPerDay = static_cast<int>(value);
        else if (std::strcmp(argv[i], "--seed") == 0 && number(argv[i + 1], 0, 4294967295LL, value))
            options.seed = static_cast<std::uint32_t>(value);
        else
            return usage(argv[0]);
    }
    vesk::diag::demo::DemoSummary summary;
    std::string error;
    if (!vesk::diag::demo::writeDemoLogs(options, summary, error)) {
        std::fprintf(stderr, "vesk_diag_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %d modules, %d log files, %d days, %lld records\n",
                options.logsFolder.string().c_str(), summary.modules, summary.logFiles,
                summary.days, summary.records);
    return 0;
}

// Writes a demonstration "Logs" folder for VeskDiag:
//     vesk_diag_demo <program folder> [--days N] [--messages N] [--seed N]
// The folder gets "<program folder>/Logs", which must not hold anything yet.
#include "diag/demo/DemoLogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The ranges and defaults in this text repeat the checks in main and the initial values in
// DemoOptions; they have to change together.
constexpr const char* kUsage =
    "usage: vesk_diag_demo <program folder> [--days N] [--messages N] [--seed N]\n"
    "Writes <program folder>/Logs: N days up to today (1..60, default 5), about N ordinary\n"
    "messages per log file and day (0..100000, default 400), the seed of the texts and values\n"
    "(0..4294967295).\n";

// Returns the exit code for wrong arguments, 2, so main can return the call directly; a demo that
// could not be written ends with 1.
int refuse(const std::string& why) {
    std::fprintf(stderr, "vesk_diag_demo: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// The whole text must be a number: "12x" stops at the x and "" has no digits, so both fail. A
// number too large for long long is clamped by strtoll to the largest one, which lies above hi
// here and fails too.
bool number(const char* text, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= lo && value <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for first and anywhere on the line, so it wins over mistakes in the other
    // arguments.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argv[1][0] == '-')
        return refuse(std::string("the program folder comes first, not '") + argv[1] + "'");
    vesk::diag::demo::DemoOptions options;
    // Absolute: the writer keeps the folder's settings file relative to its own program
    // folder, the day folders relative to the current one.
    options.logsFolder = std::filesystem::absolute(std::filesystem::path(argv[1]) / "Logs");
    // Options come in pairs of name and value; if one is repeated, the last value counts.
    for (int i = 2; i < argc; i += 2) {
        const std::string option = argv[i];
        const bool days = option == "--days", messages = option == "--messages",
                   seed = option == "--seed";
        if (!days && !messages && !seed)
            return refuse((option.starts_with('-') ? "unknown option '" : "unexpected argument '") +
                          option + "'");
        if (i + 1 >= argc)
            return refuse("option '" + option + "' needs a value (N)");
        long long value = 0;
        // The seed's limit is the largest unsigned 32-bit number, so the casts below lose nothing.
        const long long highest = days ? 60 : messages ? 100000 : 4294967295LL;
        if (!number(argv[i + 1], days ? 1 : 0, highest, value))
            return refuse("invalid value in '" + option + " " + argv[i + 1] + "'");
        if (days)
            options.days = static_cast<int>(value);
        else if (messages)
            options.messagesPerDay = static_cast<int>(value);
        else
            options.seed = static_cast<std::uint32_t>(value);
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

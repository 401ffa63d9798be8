// A windowed program's command line: arguments of any bytes (split at zero bytes) read
// against a table of a flag and an option with a value. What runs holds only known options,
// a flag without a value; help and refusals always say something.
#include "platform/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vesk::platform::CommandLine;
using vesk::platform::CommandOption;

const CommandOption Options[] = {
    {"root", "ПАПКА", "Папка программы."},
    {"demo", "", "Показать пример."},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    const CommandLine line =
        vesk::platform::parseCommandLine(arguments, "Program", "Описание.", Options);
    if (line.outcome == CommandLine::Outcome::Run) {
        for (const auto& [name, value] : line.values) {
            if (name != "root" && name != "demo")
                std::abort();
            if (name == "demo" && !value.empty())
                std::abort();
        }
    } else if (line.text.empty()) {
        std::abort();
    }
    return 0;
}

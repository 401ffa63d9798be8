// The command line of a windowed program, read before its GUI starts, so that "--help" and a
// wrong argument are answered on a machine without a display too.
//
// The program's options are written "--name", "--name VALUE" or "--name=VALUE"; "-h", "-?"
// and "--help" ask for the help text. Options of the GUI toolkit itself ("-platform NAME",
// "-display NAME", "-style NAME", "-reverse", ... with one dash or two) are left to the
// toolkit, which takes them out when it starts. Everything else is refused, and the message
// names the argument: an unknown option, an option without its value, a value given to an
// option that takes none, an option given twice, and any argument that is not an option.
// Texts are Russian (UTF-8).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::platform {

struct CommandOption {
    std::string name;         // without the dashes
    std::string valueName;    // shown in the help text; empty when the option takes no value
    std::string description;  // one sentence for the help text
};

struct CommandLine {
    enum class Outcome {
        Run,      // the options are in `values`
        Help,     // help was asked for; `text` holds it
        Refused,  // `text` says which argument is wrong and why
    };
    Outcome outcome = Outcome::Run;
    std::string text;
    std::map<std::string, std::string> values;  // option name: its value ("" for a flag)

    bool isSet(const std::string& name) const { return values.contains(name); }
    std::optional<std::string> value(const std::string& name) const;
};

// `arguments` without the program's own name; `program` and `description` head the help
// text and the refusal.
CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& program,
                             const std::string& description,
                             std::span<const CommandOption> options);

}  // namespace vesk::platform

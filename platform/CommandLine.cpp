/*
 * Sorts the arguments of a windowed program into its own options, those of the GUI toolkit, and
 * mistakes. parseCommandLine() walks the list once: toolkit options are skipped and do not appear
 * in the result, the program's options go into `values`, and the first mistake ends the walk with
 * a refusal. A request for help is only noted on the way and answered after the last argument.
 */
#include "platform/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::platform {

namespace {

// The GUI toolkit's own options (Qt's QGuiApplication and QApplication, with the X11 ones).
constexpr std::array<std::string_view, 15> kToolkitValueOptions{"platform",
                                                                "platformpluginpath",
                                                                "platformtheme",
                                                                "plugin",
                                                                "qwindowgeometry",
                                                                "qwindowicon",
                                                                "qwindowtitle",
                                                                "session",
                                                                "display",
                                                                "geometry",
                                                                "name",
                                                                "title",
                                                                "icon",
                                                                "style",
                                                                "stylesheet"};
constexpr std::array<std::string_view, 6> kToolkitFlags{"reverse", "widgetcount", "nograb",
                                                        "dograb",  "sync",        "testability"};
// Written only as "-name=value".
constexpr std::array<std::string_view, 3> kToolkitJoinedOptions{"style", "stylesheet",
                                                                "qmljsdebugger"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string quoted(std::string_view text) {
    return "«" + std::string(text) + "»";
}

// Options appear twice, first in brackets on the usage line and then with their descriptions. One
// named "config" with the value name "FILE" gives " [--config <FILE>]", and without a value name
// just " [--config]".
std::string helpText(const std::string& program, const std::string& description,
                     std::span<const CommandOption> options) {
    std::string text = "Использование: " + program;
    for (const CommandOption& option : options) {
        text += " [--" + option.name;
        if (!option.valueName.empty())
            text += " <" + option.valueName + ">";
        text += "]";
    }
    text += "\n" + description + "\n\nПараметры:\n  -h, --help\n      Показать эту справку.\n";
    for (const CommandOption& option : options) {
        text += "  --" + option.name;
        if (!option.valueName.empty())
            text += " <" + option.valueName + ">";
        text += "\n      " + option.description + "\n";
    }
    return text;
}

}  // namespace

// A flag that was given yields an empty string, and an option that was not given yields nothing,
// so callers must test the optional and not the text.
std::optional<std::string> CommandLine::value(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& program,
                             const std::string& description,
                             std::span<const CommandOption> options) {
    CommandLine result;
    // Clears what was collected so far, so that a refused command line does not carry half of its
    // options.
    const auto refuse = [&](const std::string& why) {
        result.outcome = CommandLine::Outcome::Refused;
        result.values.clear();
        result.text = program + ": " + why + ".\nСправка: " + program + " --help\n";
        return result;
    };
    bool help = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // The walk goes on after a help request, so "--help --bogus" is refused if "bogus" is
        // unknown.
        if (arg == "-h" || arg == "-?" || arg == "--help") {
            help = true;
            continue;
        }
        // A lone "-" and an empty argument are refused here as well, so the name below comes from
        // at least one character after the first dash.
        if (arg.size() < 2 || arg[0] != '-')
            return refuse("лишний параметр " + quoted(arg) +
                          ": программа принимает только "
                          "параметры, начинающиеся с «--»");
        const bool twoDashes = arg.starts_with("--");
        const std::string_view body = std::string_view(arg).substr(twoDashes ? 2 : 1);
        // For "--style=fusion" the body is "style=fusion", eq is 5 and the name is "style".
        // Without "=" eq is npos, and substr then takes the whole body.
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);

        if (contains(kToolkitFlags, name) && eq == std::string_view::npos)
            continue;
        if (contains(kToolkitJoinedOptions, name) && eq != std::string_view::npos)
            continue;
        // The value is skipped along with its option, even when it looks like an option itself: in
        // "-title --help" no help is asked for. Toolkit names are tested before the program's, so
        // a program option must not reuse one; "--title X" would be skipped here and not stored.
        if (contains(kToolkitValueOptions, name) && eq == std::string_view::npos) {
            if (i + 1 >= arguments.size())
                return refuse("у параметра " + quoted(arg) + " нет значения");
            ++i;
            continue;
        }

        // The program's options match with two dashes only, so "-config" is unknown even where
        // "--config" exists.
        const auto option =
            std::find_if(options.begin(), options.end(),
                         [&](const CommandOption& o) { return twoDashes && o.name == name; });
        if (option == options.end())
            return refuse("неизвестный параметр " + quoted(arg));
        if (result.values.contains(option->name))
            return refuse("параметр " + quoted("--" + option->name) + " задан дважды");
        if (option->valueName.empty()) {
            if (eq != std::string_view::npos)
                return refuse("параметр " + quoted("--" + option->name) + " не принимает значения");
            result.values[option->name] = {};
            continue;
        }
        std::string value;
        // The next argument is taken as the value whatever it looks like, and ++i keeps the loop
        // from reading it again.
        if (eq != std::string_view::npos)
            value = body.substr(eq + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        // Catches "--config=", an empty next argument and an option at the end of the list alike.
        if (value.empty())
            return refuse("у параметра " + quoted("--" + option->name) + " нет значения (" +
                          option->valueName + ")");
        result.values[option->name] = std::move(value);
    }
    if (help) {
        result.outcome = CommandLine::Outcome::Help;
        result.values.clear();
        result.text = helpText(program, description, options);
    }
    return result;
}

}  // namespace vesk::platform

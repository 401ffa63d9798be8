// Whether a windowed program will find its display, asked before the GUI toolkit starts.
//
// The toolkit's X11 back end (its default here) ends the process with an abort when it
// cannot connect to the X server, be DISPLAY unset or naming a server that is not there.
// This check connects the way the toolkit will (the same X client library, the same
// "-display" argument or DISPLAY, the same authorisation) and says why it could not.
// Other back ends that the user chose ("-platform" or QT_QPA_PLATFORM: offscreen, vnc, ...)
// are left to the toolkit, and so is a Wayland session, whose back end the toolkit picks on
// its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

// What decides which display the toolkit opens.
struct DisplaySettings {
    std::string platform;     // "-platform" argument, else QT_QPA_PLATFORM; empty: the default
    std::string sessionType;  // XDG_SESSION_TYPE
    std::string display;      // "-display" argument, else DISPLAY
    bool displaySet = false;  // `display` came from an argument or a set, non-empty DISPLAY

    // From the program's arguments (without its own name) and the environment.
    static DisplaySettings fromEnvironment(const std::vector<std::string>& arguments);
};

struct DisplayProblem {
    std::string display;  // as named; empty when none is
    std::string reason;   // Russian (UTF-8)
};

// Nothing when the display can be opened, or when it is not this check's to tell.
std::optional<DisplayProblem> displayProblem(const DisplaySettings& settings);

}  // namespace vesk::platform

/*
 * Tries the X server once before the GUI toolkit starts and turns a failure into a Russian
 * explanation. fromEnvironment gathers the platform, session type and display name, an argument
 * taking precedence over its environment variable; displayProblem then sets aside the cases that
 * are not X11 and makes a real connection through libxcb, loaded at run time. An empty result
 * means either that the connection worked or that no verdict was possible, so it does not prove
 * that a display works.
 */
#include "platform/DisplayCheck.h"

#include "platform/SharedLibrary.h"

#include <cstdlib>
#include <string_view>

namespace vesk::platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The toolkit's own arguments "-name VALUE" (one dash or two); the last one counts.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments,
                                         std::string_view name) {
    std::optional<std::string> found;
    // Stopping one short of the end ignores an option with no value after it. The value is
    // consumed by ++i, so in "-display -platform xcb" the display is "-platform" and xcb is not
    // taken as a platform.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        std::string_view arg = arguments[i];
        if (arg.starts_with("--"))
            arg.remove_prefix(1);
        if (arg.starts_with('-') && arg.substr(1) == name)
            found = arguments[++i];
    }
    return found;
}

// The X client library's calls, as the toolkit's X11 back end makes them.
struct XcbCalls {
    using Connect = void* (*)(const char* display, int* screen);
    using HasError = int (*)(void* connection);
    using Disconnect = void (*)(void* connection);
    Connect connect = nullptr;
    HasError hasError = nullptr;
    Disconnect disconnect = nullptr;
};

std::string connectionProblem(int error) {
    switch (error) {
        case 1:  // XCB_CONN_ERROR
            return "X-сервер не отвечает или не пускает программу (сервера с таким номером "
                   "нет, либо у программы нет разрешения на подключение)";
        case 2:  // XCB_CONN_CLOSED_EXT_NOTSUPPORTED
            return "X-сервер не поддерживает нужное расширение";
        case 3:  // XCB_CONN_CLOSED_MEM_INSUFFICIENT
            return "не хватило памяти для подключения";
        case 5:  // XCB_CONN_CLOSED_PARSE_ERR
            return "имя экрана не разобрано";
        case 6:  // XCB_CONN_CLOSED_INVALID_SCREEN
            return "у X-сервера нет такого экрана";
        default:
            return "ошибка подключения к X-серверу " + std::to_string(error);
    }
}

}  // namespace

DisplaySettings DisplaySettings::fromEnvironment(const std::vector<std::string>& arguments) {
    DisplaySettings settings;
    settings.platform =
        argumentValue(arguments, "platform").value_or(environment("QT_QPA_PLATFORM"));
    settings.sessionType = environment("XDG_SESSION_TYPE");
    // An argument counts as set even when its value is empty, while an empty DISPLAY counts as
    // unset.
    if (const auto display = argumentValue(arguments, "display")) {
        settings.display = *display;
        settings.displaySet = true;
    } else {
        settings.display = environment("DISPLAY");
        settings.displaySet = !settings.display.empty();
    }
    return settings;
}

std::optional<DisplayProblem> displayProblem(const DisplaySettings& settings) {
    if (!settings.platform.empty()) {
        // The first back end named decides, without its options: "xcb:opt" gives xcb and is
        // checked, "wayland;xcb" gives wayland and is not. With no separator npos makes substr
        // keep the whole string.
        const std::string_view name =
            std::string_view(settings.platform).substr(0, settings.platform.find_first_of(":;"));
        if (name != "xcb")
            return std::nullopt;
    } else if (settings.sessionType == "wayland") {
        return std::nullopt;
    }
    if (!settings.displaySet)
        return DisplayProblem{{}, "переменная DISPLAY не задана"};

    // Without the library the toolkit's X11 back end cannot run either; it will say so.
    SharedLibrary library;
    if (!library.load("libxcb.so.1"))
        return std::nullopt;
    XcbCalls xcb;
    xcb.connect =
        reinterpret_cast<XcbCalls::Connect>(library.symbol("xcb_connect").valueOr(nullptr));
    xcb.hasError = reinterpret_cast<XcbCalls::HasError>(
        library.symbol("xcb_connection_has_error").valueOr(nullptr));
    xcb.disconnect =
        reinterpret_cast<XcbCalls::Disconnect>(library.symbol("xcb_disconnect").valueOr(nullptr));
    if (xcb.connect == nullptr || xcb.hasError == nullptr || xcb.disconnect == nullptr)
        return std::nullopt;
    // A failed connect still returns an object that holds the error.
    void* connection = xcb.connect(settings.display.c_str(), nullptr);
    // The error is read before disconnecting, which frees the object; xcb wants that call for a
    // failed connection too. A null pointer is reported like XCB_CONN_ERROR.
    const int error = connection != nullptr ? xcb.hasError(connection) : 1;
    if (connection != nullptr)
        xcb.disconnect(connection);
    if (error == 0)
        return std::nullopt;
    return DisplayProblem{settings.display, connectionProblem(error)};
}

}  // namespace vesk::platform

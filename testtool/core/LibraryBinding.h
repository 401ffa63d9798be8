// A library's calls bound at run time, all or none.
//
// bindCalls() loads the library and looks up every call it is given. When the library does
// not load, or lacks one of the calls, nothing stays loaded, no slot is written and `error`
// says why: "Библиотека <subject> не загружена: <reason>" (the reason in Russian, naming the
// file) or
// "В библиотеке <subject> нет вызова <first missing call> (<library>)", where `subject` is
// the library's name in the genitive ("драйвера", "телеметрии"). On success every slot
// holds its call and `error` is empty.
#pragma once

#include "platform/SharedLibrary.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vesk::testtool {

// One call to bind: the slot its address goes to and the name the library exports it by.
template <class Fn>
struct LibraryCall {
    LibraryCall(Fn& target, const char* exported) : slot(target), name(exported) {}
    Fn& slot;
    const char* name;
};

// Loads `library` into `shared` and finds the calls `names` in it, address i for name i.
bool loadCalls(platform::SharedLibrary& shared, const std::filesystem::path& library,
               std::string_view subject, std::span<const char* const> names,
               std::span<void*> addresses, std::string& error);

template <class... Fn>
bool bindCalls(platform::SharedLibrary& shared, const std::filesystem::path& library,
               std::string_view subject, std::string& error, LibraryCall<Fn>... calls) {
    const std::array<const char*, sizeof...(Fn)> names{calls.name...};
    std::array<void*, sizeof...(Fn)> addresses{};
    if (!loadCalls(shared, library, subject, names, addresses, error))
        return false;
    std::size_t i = 0;
    ((calls.slot = reinterpret_cast<Fn>(addresses[i++])), ...);
    return true;
}

}  // namespace vesk::testtool

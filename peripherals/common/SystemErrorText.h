// The system's error numbers (errno) told to the user in Russian: the system's own texts
// are English.
#pragma once

#include <string>

namespace vesk {

// E.g. "отказано в доступе" (UTF-8); an unknown number gives "системная ошибка N".
std::string systemErrorText(int error);

}  // namespace vesk

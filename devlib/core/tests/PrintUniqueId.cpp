// Prints one generateUniqueId() of a fresh process.
#include "devlib/core/Identifiers.h"

#include <cstdio>

int main() {
    std::printf("%u\n", vesk::generateUniqueId());
    return 0;
}

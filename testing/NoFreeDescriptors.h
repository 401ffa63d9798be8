// Uses up every free file descriptor of the process for as long as it lives, so that a test
// can show what code does when an open() fails for want of one (EMFILE). Closes them again
// when it goes, also when the test fails half-way.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace vesk::test {

class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            _taken.push_back(fd);
        }
    }
    ~NoFreeDescriptors() { release(); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    void release() {
        for (const int fd : _taken)
            ::close(fd);
        _taken.clear();
    }

private:
    std::vector<int> _taken;
};

}  // namespace vesk::test

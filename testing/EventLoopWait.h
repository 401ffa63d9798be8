// Waiting where a test or benchmark drives Qt windows: the event loop runs while it waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace vesk::test {

// Runs the event loop until `done` holds, looking every millisecond; false when `ms`
// milliseconds passed first.
inline bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

}  // namespace vesk::test

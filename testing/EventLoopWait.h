// Waiting where a test or benchmark drives Qt windows: the event loop runs while it waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace vesk::test {

// Runs the event loop until `done` holds, looking every millisecond; false when `ms`
// milliseconds passed first. A wait may end late on a loaded machine, never early: `done` is
// asked once more at the end. The default is only a bound for a failure, long enough for a
// machine loaded by a parallel build (30 s ran out at a load of 80 on 8 cores).
inline bool waitFor(const std::function<bool()>& done, int ms = 90000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return done();
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

}  // namespace vesk::test

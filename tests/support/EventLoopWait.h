// Waiting on the user interface thread: the event loop runs until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vt::test {

// Runs the event loop until done() or ms have passed; done()'s last answer.
template <class F> bool runUntil(F done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace vt::test

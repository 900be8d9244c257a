// The timing of the slides of the navigation bar and the work area: a
// step starts its slide shortly after its state machine runs and is closed
// once the slide has surely ended.
#pragma once

#include <QMetaObject>
#include <QTimer>

namespace slidestep {

constexpr int kStartMs = 1;
constexpr int kEndMs = 1000;
constexpr int kSlideMs = 250;

// Sends owner's start shortly after, then its end. The step's state
// machine starts from the event queue and misses any signal sent before:
// the timers are started from the same queue, behind the machine's start,
// since timers that are due may run before the queue does.
template <class Owner>
void schedule(Owner* owner, void (Owner::*start)(), void (Owner::*end)())
{
    QMetaObject::invokeMethod(
        owner,
        [owner, start, end] {
            QTimer::singleShot(kStartMs, owner, start);
            QTimer::singleShot(kEndMs, owner, end);
        },
        Qt::QueuedConnection);
}

} // namespace slidestep

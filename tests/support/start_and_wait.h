// A start of capture or of an analysis returns while it is under way and
// tells its outcome later, on this thread: these start one and serve the
// events until it is over.
#pragma once

#include "PacketInterfaces.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>

namespace startwait {

// Generous: adapters open slowly on a loaded machine.
constexpr int kStartWaitMs = 60000;

// Whether the outcome came; `*outcome` is -1 until it does.
inline bool waitForOutcome(const std::shared_ptr<int>& outcome)
{
    const QDeadlineTimer deadline(kStartWaitMs);
    while (*outcome == -1 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return *outcome != -1;
}

inline std::function<void(bool)> recordOutcome(const std::shared_ptr<int>& outcome)
{
    return [outcome](bool started) { *outcome = started ? 1 : 0; };
}

} // namespace startwait

// Whether capture runs: false when the start was refused or failed.
inline bool startCaptureAndWait(NetworkConfigInterface* network, const QStringList& adapterIds,
                                const std::function<void()>& beforeDelivery = {})
{
    auto outcome = std::make_shared<int>(-1);
    if (!network->startCapture(adapterIds, beforeDelivery, startwait::recordOutcome(outcome)))
        return false;
    return startwait::waitForOutcome(outcome) && *outcome == 1;
}

// As AnalysisControlInterface::startAnalysis once its start is over: 1
// when the analysis runs, else 0. Control is any class with its members.
template <class Control, class Param>
int startAnalysisAndWait(Control* control, const Param* param, int mode)
{
    auto outcome = std::make_shared<int>(-1);
    if (!control->startAnalysis(param, mode, startwait::recordOutcome(outcome)))
        return 0;
    return startwait::waitForOutcome(outcome) && *outcome == 1 ? 1 : 0;
}

// The thread on which the capture control opens and stops its adapters:
// one for as long as the capture control lives, taking its jobs one after
// another, so that the window's thread never waits for an adapter to open
// and no start leaves the C library an arena of a thread of its own.
#pragma once

#include <functional>
#include <memory>

class CCaptureWorker {
public:
    CCaptureWorker();
    // Ends the thread once its jobs are done and waits for it: only when
    // idle() may that not wait for adapters to open.
    ~CCaptureWorker();
    CCaptureWorker(const CCaptureWorker&) = delete;
    CCaptureWorker& operator=(const CCaptureWorker&) = delete;

    // The job runs on the thread after those posted before it. False when
    // no thread can be had: the job has not run then.
    bool post(std::function<void()> job);
    // No job runs or waits.
    bool idle() const;
    // The thread ends by itself after its jobs, nobody waiting for it but
    // the program's end; then afterEnd runs, on the window's thread.
    void leave(std::function<void()> afterEnd);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

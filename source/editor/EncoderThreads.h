#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** The threads that encode the chunks of the exports: one for each processor the
    process may run on, started once and shared by every export of the process
    (hold it through a juce::SharedResourcePointer).

    A thread that finishes a job takes the next one waiting without going to sleep,
    and a job handed over wakes a thread only when one is idle: waking threads is
    what a stream of short jobs costs most on some systems (virtual machines above
    all), far more than the handing over itself. The threads run as background
    work: a thread of normal priority that shares a processor with one of them gets
    most of it.
*/
class EncoderThreads
{
public:
    EncoderThreads();

    /** Waits for the jobs handed over, then stops the threads. */
    ~EncoderThreads();

    /** How many jobs can run at once. */
    int getNumThreads() const noexcept   { return (int) threads.size(); }

    /** Runs the job on one of the threads, after the jobs handed over before it have
        started. Throws std::bad_alloc when the job cannot be queued.
    */
    void run (std::function<void()> job);

    /** The processors this process may run on (its affinity, where the system has one). */
    static int usableProcessors();

private:
    void work();

    std::mutex mutex;
    std::condition_variable jobWaiting;
    std::deque<std::function<void()>> jobs;
    int numIdle = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (EncoderThreads)
};

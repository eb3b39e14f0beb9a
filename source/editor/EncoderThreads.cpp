#include "EncoderThreads.h"

#if JUCE_LINUX
 #include <pthread.h>
 #include <sched.h>
#endif

/** Encoding is batch work: on Linux its threads are scheduled as such, so that
    waking one never takes the processor from the thread that hands out the work
    (and which the whole export waits for) - they get the same share otherwise.
*/
static void scheduleAsBatchWork()
{
   #if JUCE_LINUX
    const sched_param parameters {};
    pthread_setschedparam (pthread_self(), SCHED_BATCH, &parameters);
   #endif
}

int EncoderThreads::usableProcessors()
{
   #if JUCE_LINUX
    cpu_set_t set;

    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
   #endif

    return juce::jmax (1, (int) std::thread::hardware_concurrency());
}

EncoderThreads::EncoderThreads()
{
    const auto numThreads = usableProcessors();
    threads.reserve ((size_t) numThreads);

    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([this] { work(); });
}

EncoderThreads::~EncoderThreads()
{
    {
        const std::lock_guard lock (mutex);
        stopping = true;
    }

    jobWaiting.notify_all();

    for (auto& thread : threads)
        thread.join();
}

void EncoderThreads::run (std::function<void()> job)
{
    bool wake = false;

    {
        const std::lock_guard lock (mutex);
        jobs.push_back (std::move (job));
        wake = numIdle > 0;
    }

    if (wake)
        jobWaiting.notify_one();
}

void EncoderThreads::work()
{
    juce::Thread::setCurrentThreadName ("Export encoder");
    scheduleAsBatchWork();
    std::unique_lock lock (mutex);

    for (;;)
    {
        if (jobs.empty())
        {
            if (stopping)
                return;

            ++numIdle;
            jobWaiting.wait (lock, [this] { return stopping || ! jobs.empty(); });
            --numIdle;
            continue;
        }

        auto job = std::move (jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

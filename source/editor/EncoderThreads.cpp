#include "EncoderThreads.h"

#if JUCE_LINUX
 #include <pthread.h>
 #include <sched.h>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

/** Encoding is background batch work, and on Linux its threads are scheduled as
    such. Waking one never takes the processor from the export's own thread, which
    hands out the work and holds the recording lock in its turns; and where they
    share a processor, that thread (and any other of normal priority: the message
    thread, the host's, the browser's) gets most of it, so that a turn of the lock is
    seldom cut short by an encoder. With nothing else to run, the encoders have
    every processor.
*/
static void scheduleAsBackgroundWork()
{
   #if JUCE_LINUX
    const sched_param parameters {};
    pthread_setschedparam (pthread_self(), SCHED_BATCH, &parameters);
    setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 10);    // this thread only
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
    scheduleAsBackgroundWork();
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

// What the recorder costs the audio thread, and how long the message thread's work
// on a take keeps the audio thread waiting, at 48 kHz stereo:
//
//  - processBlock while recording, in nanoseconds per sample (one sample is one
//    value of one channel: a stereo frame counts as two), beside a reference that
//    only finds the block's peak and copies the block into preallocated memory;
//  - the longest time the message thread's operations (startRecording,
//    clearRecording, the export, prepareToPlay) keep recordingLock, as the longest
//    wait of a probe thread that takes the lock over and over while they run;
//  - the longest processBlock call and the missed periods of a block callback that
//    runs every 64 samples on its own thread beside the same operations;
//  - the export's own turns of the lock (copy and mix-down), each timed, with its
//    encoder at work, beside the same block callback: how long one turn takes.
//
// Measurement only: nothing here passes or fails.

#include "support/RecorderFixtures.h"

#include <editor/Base64TextStream.h>
#include <editor/EncoderThreads.h>
#include <editor/ParallelFlacEncoder.h>
#include <editor/RecordingExport.h>
#include <editor/TakeReader.h>

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr double changedSampleRate = 44100.0;
constexpr int numChannels = 2;
constexpr int fillBlockSize = 4800;
constexpr int callbackBlockSize = 64;
constexpr int patternFrames = 48000;
constexpr int repetitions = 3;
const std::vector<int> takeLengths { 10, 60, 930 };

/** The block callback's period: 64 samples at 48 kHz, 1.333 ms. */
const auto callbackPeriod = std::chrono::duration_cast<Clock::duration> (
    std::chrono::duration<double> ((double) callbackBlockSize / sampleRate));

double microseconds (Clock::duration d)   { return std::chrono::duration<double, std::micro> (d).count(); }
double milliseconds (Clock::duration d)   { return std::chrono::duration<double, std::milli> (d).count(); }
double nanoseconds (Clock::duration d)    { return std::chrono::duration<double, std::nano> (d).count(); }

//==============================================================================
/** One second of a speech-like stereo signal (two drifting tones, an envelope and
    some noise, different in each channel), looped to fill the takes, so that the
    export's encoder works for its bytes.
*/
juce::AudioBuffer<float>& pattern()
{
    static juce::AudioBuffer<float> buffer = []
    {
        juce::AudioBuffer<float> b (numChannels, patternFrames);
        juce::uint32 noise = 1u;
        const auto twoPi = juce::MathConstants<double>::twoPi;

        for (int c = 0; c < numChannels; ++c)
        {
            for (int n = 0; n < patternFrames; ++n)
            {
                noise = noise * 1664525u + 1013904223u;
                const auto t = (double) n / sampleRate;
                const auto envelope = 0.5 + 0.5 * std::sin (twoPi * 3.0 * t);
                const auto tone = 0.4 * std::sin (twoPi * (180.0 + 40.0 * c) * t + 3.0 * std::sin (twoPi * 2.0 * t))
                                + 0.2 * std::sin (twoPi * 1250.0 * t);
                const auto hiss = ((double) (noise >> 8) / (double) (1u << 24) - 0.5) * 0.02;
                b.setSample (c, n, (float) (envelope * tone + hiss));
            }
        }

        return b;
    }();

    return buffer;
}

/** A block of the given length copied from the start of the pattern. */
juce::AudioBuffer<float> patternBlock (int numSamples)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        block.copyFrom (c, 0, pattern(), c, 0, numSamples);

    return block;
}

//==============================================================================
enum class Operation { startRecording, clearRecording, exportTake, prepareSameRate, prepareChangedRate, none };

const char* nameOf (Operation op)
{
    switch (op)
    {
        case Operation::startRecording:     return "startRecording";
        case Operation::clearRecording:     return "clearRecording";
        case Operation::exportTake:         return "export";
        case Operation::prepareSameRate:    return "prepareToPlay_48k_again";
        case Operation::prepareChangedRate: return "prepareToPlay_44.1k";
        case Operation::none:               return "none_(idle)";
    }

    return "";
}

const std::vector<Operation> lockingOperations { Operation::startRecording, Operation::clearRecording,
                                                 Operation::exportTake, Operation::prepareSameRate,
                                                 Operation::prepareChangedRate };

//==============================================================================
/** The processor under test, prepared at 48 kHz stereo, shared by every benchmark. */
struct Recorder
{
    vorlune::test::HeadlessProcessor processor;
    juce::MidiBuffer midi;

    Recorder()  { setUp(); }

    /** The take's capacity in frames. */
    int capacity()
    {
        const juce::ScopedLock lock (processor.recordingLock);
        return processor.recordingBuffer.getNumSamples();
    }

    /** Prepares for 48 kHz and records one whole take, so that every page of the
        buffer is in memory before anything is timed (the buffer's memory is
        otherwise only handed out as it is first written).
    */
    void setUp()
    {
        processor.prepareToPlay (sampleRate, fillBlockSize);
        fill (capacity());
        processor.stopRecording();
    }

    /** Starts a take and feeds it blocks of up to 4800 samples until it holds
        `frames` frames; the recording is left running.
    */
    void fill (int frames)
    {
        processor.startRecording();
        const auto channels = pattern().getArrayOfWritePointers();

        for (;;)
        {
            const auto before = processor.recordedSamples.load();

            if (before >= frames)
                break;

            const auto offset = before % patternFrames;
            const auto numSamples = juce::jmin (fillBlockSize, frames - before, patternFrames - offset);
            juce::AudioBuffer<float> view (channels, numChannels, offset, numSamples);
            processor.processBlock (view, midi);

            if (processor.recordedSamples.load() == before)
                break;   // the processor took no more
        }
    }
};

Recorder& recorder()
{
    static Recorder shared;
    return shared;
}

/** Runs one operation on the calling thread. */
void run (Recorder& r, Operation op)
{
    switch (op)
    {
        case Operation::startRecording:     r.processor.startRecording(); break;
        case Operation::clearRecording:     r.processor.clearRecording(); break;
        case Operation::prepareSameRate:    r.processor.prepareToPlay (sampleRate, callbackBlockSize); break;
        case Operation::prepareChangedRate: r.processor.prepareToPlay (changedSampleRate, callbackBlockSize); break;
        case Operation::none:               std::this_thread::sleep_for (std::chrono::milliseconds (500)); break;

        case Operation::exportTake:
        {
            const auto answer = encodeRecordingAsFlacJson (r.processor);
            benchmark::DoNotOptimize (answer.getCharPointer().getAddress());
            break;
        }
    }
}

/** Puts the recorder back to 48 kHz after an operation that changed its rate. */
void restoreAfter (Recorder& r, Operation op)
{
    if (op == Operation::prepareChangedRate)
        r.setUp();
}

//==============================================================================
/** What the runs found, for the tables printed at the end. */
struct BlockFigures { double processBlockNs = 0, referenceNs = 0, ratio = 0, lowestRatio = 0, highestRatio = 0; };
std::map<int, BlockFigures> blockFigures;

struct OperationFigures
{
    double takeSeconds = 0, callbackTakeSeconds = 0;
    double probeLongestWaitUs = -1, probeMedianOfRunsUs = -1, operationMs = -1;
    double callbackLongestBlockUs = -1, callbackLongestLockWaitUs = -1, callbackLateStartUs = -1, callbackOperationMs = -1;
    long long missedPeriods = -1, missedPeriodsTotal = -1, blocks = 0;
    long long waitsOver100us = 0, waitsOver1ms = 0;
};
std::map<std::pair<int, int>, OperationFigures> operationFigures;   // (operation, take seconds)
bool callbackWasRealtime = false, callbackRealtimeTried = false;

double median (std::vector<double> values)
{
    if (values.empty())
        return 0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

//==============================================================================
// 1. processBlock while recording, beside a peak-and-copy reference.

/** The reference's work for one block: the block's peak (the framework's vectorised
    minimum and maximum) and a memcpy of each channel into preallocated memory.
*/
void referencePeakAndCopy (const float* const* source, int blockSize, std::vector<std::vector<float>>& destination, int position)
{
    auto peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (source[c], blockSize);
        peak = juce::jmax (peak, -range.getStart(), range.getEnd());
    }

    benchmark::DoNotOptimize (peak);

    for (int c = 0; c < numChannels; ++c)
        std::memcpy (destination[(size_t) c].data() + position, source[c], (size_t) blockSize * sizeof (float));

    benchmark::ClobberMemory();
}

/** processBlock while recording and the reference, in alternating rounds of the same
    number of blocks, so that a change in the machine's speed during the run touches
    both alike; the figures are the medians of the rounds.
*/
void processBlockBesideReference (benchmark::State& state)
{
    constexpr int rounds = 15;
    const auto blockSize = (int) state.range (0);
    const auto blocksPerRound = (1 << 22) / blockSize;     // 4 Mi frames (87 s of audio) a round
    auto& r = recorder();
    auto block = patternBlock (blockSize);
    const auto* const* source = block.getArrayOfReadPointers();
    juce::MidiBuffer midi;

    // The reference writes over as much memory as the recorder, written once so that its pages exist.
    const auto capacity = r.capacity();
    static std::vector<std::vector<float>> destination (numChannels, std::vector<float> ((size_t) capacity, 0.0f));

    std::vector<double> processBlockNs, referenceNs, ratios;
    int referencePosition = 0;

    for (auto _ : state)
    {
        const auto runStart = Clock::now();

        for (int round = 0; round < rounds; ++round)
        {
            const auto referenceStart = Clock::now();

            for (int b = 0; b < blocksPerRound; ++b)
            {
                if (referencePosition + blockSize > capacity)
                    referencePosition = 0;

                referencePeakAndCopy (source, blockSize, destination, referencePosition);
                referencePosition += blockSize;
            }

            const auto referenceTime = Clock::now() - referenceStart;

            // A take with room for the whole round, started outside the timed region.
            if (r.processor.recordedSamples.load() + blocksPerRound * blockSize > capacity || ! r.processor.isRecording.load())
                r.processor.startRecording();

            const auto processStart = Clock::now();

            for (int b = 0; b < blocksPerRound; ++b)
                r.processor.processBlock (block, midi);

            const auto processTime = Clock::now() - processStart;

            const auto samples = (double) blocksPerRound * blockSize * numChannels;
            referenceNs.push_back (nanoseconds (referenceTime) / samples);
            processBlockNs.push_back (nanoseconds (processTime) / samples);
            ratios.push_back (processBlockNs.back() / referenceNs.back());
        }

        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - runStart).count());
    }

    r.processor.stopRecording();

    auto& figures = blockFigures[blockSize];
    figures.processBlockNs = median (processBlockNs);
    figures.referenceNs = median (referenceNs);
    figures.ratio = median (ratios);
    figures.lowestRatio = *std::min_element (ratios.begin(), ratios.end());
    figures.highestRatio = *std::max_element (ratios.begin(), ratios.end());

    state.counters["processBlock_ns_per_sample"] = figures.processBlockNs;
    state.counters["reference_ns_per_sample"] = figures.referenceNs;
    state.counters["ratio_to_reference"] = figures.ratio;
}

BENCHMARK (processBlockBesideReference)->Arg (64)->Arg (512)->Iterations (1)->UseManualTime();

//==============================================================================
/** SCHED_FIFO at priority 80 for the calling thread; false where it is not allowed. */
bool makeCallingThreadRealtime()
{
    sched_param parameters {};
    parameters.sched_priority = 80;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
}

bool probeWasRealtime = false;

//==============================================================================
// 2. The longest wait of a probe thread for recordingLock while an operation runs.

/** A thread that takes the lock, lets it go, sleeps about 20 microseconds and starts
    again, and keeps the longest time it had to wait for it. Like an audio device's
    thread it runs at real-time priority where the system allows it, so that the
    machine's other work does not stretch its waits (and, the lock inheriting
    priorities, a holder it waits for is not kept off the processor either). A lock
    it gets at the first try counts as no wait.
*/
class LockProbe
{
public:
    explicit LockProbe (juce::CriticalSection& lockToProbe)
        : lock (lockToProbe), thread ([this] { probe(); })
    {
        while (! started.load())
            std::this_thread::yield();
    }

    ~LockProbe()    { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    Clock::duration longestWait() const  { return longest; }
    bool wasRealtime() const             { return realtime; }

private:
    void probe()
    {
        realtime = makeCallingThreadRealtime();
        started = true;

        while (running.load (std::memory_order_relaxed))
        {
            const auto before = Clock::now();

            if (lock.tryEnter())
            {
                lock.exit();
            }
            else
            {
                lock.enter();
                const auto after = Clock::now();
                lock.exit();
                longest = std::max (longest, after - before);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    }

    juce::CriticalSection& lock;
    std::atomic<bool> running { true }, started { false };
    Clock::duration longest {};
    bool realtime = false;
    std::thread thread;
};

int probeTakeFrames (Recorder& r, int takeSeconds)
{
    return juce::jmin ((int) (sampleRate * takeSeconds), r.capacity());
}

void lockWaitSeenByProbe (benchmark::State& state, Operation op, int takeSeconds)
{
    auto& r = recorder();
    std::vector<double> waitsUs, operationMs;
    const auto frames = probeTakeFrames (r, takeSeconds);

    for (auto _ : state)
    {
        r.fill (frames);
        r.processor.stopRecording();

        LockProbe probe (r.processor.recordingLock);
        const auto start = Clock::now();
        run (r, op);
        const auto elapsed = Clock::now() - start;
        probe.stop();
        probeWasRealtime = probe.wasRealtime();

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        waitsUs.push_back (microseconds (probe.longestWait()));
        operationMs.push_back (milliseconds (elapsed));

        restoreAfter (r, op);
    }

    auto& figures = operationFigures[{ (int) op, takeSeconds }];
    figures.takeSeconds = frames / sampleRate;
    figures.probeLongestWaitUs = *std::max_element (waitsUs.begin(), waitsUs.end());
    figures.probeMedianOfRunsUs = median (waitsUs);
    figures.operationMs = median (operationMs);

    state.counters["longest_lock_wait_us"] = figures.probeLongestWaitUs;
    state.counters["median_run_longest_wait_us"] = figures.probeMedianOfRunsUs;
    state.counters["take_s"] = figures.takeSeconds;
}

//==============================================================================
// 3. A block callback every 64 samples on its own thread beside the operation.

/** Calls processBlock with a 64-sample stereo block once a period (1.333 ms) and
    sleeps until the next one. A call that ends after its period is over missed as
    many periods as had begun by then; the callback then goes on at the next period.
*/
class BlockCallback
{
public:
    explicit BlockCallback (WebViewPluginAudioProcessor& p)
        : processor (p), block (patternBlock (callbackBlockSize)), thread ([this] { callback(); })
    {
        while (! started.load())
            std::this_thread::yield();
    }

    ~BlockCallback()   { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    Clock::duration longestBlock() const     { return longest; }
    Clock::duration longestLockWait() const  { return longestWait; }
    long long waitsOver100us() const         { return over100us; }
    long long waitsOver1ms() const           { return over1ms; }
    Clock::duration longestLateStart() const { return lateStart; }
    long long missedPeriods() const          { return missed; }
    long long blocksProcessed() const        { return blocks; }

private:
    void callback()
    {
        // As an audio device's thread would be, where the system allows it.
        const auto realtime = makeCallingThreadRealtime();

        if (! callbackRealtimeTried)
        {
            callbackRealtimeTried = true;
            callbackWasRealtime = realtime;
        }

        auto periodStart = Clock::now();
        started = true;

        while (running.load (std::memory_order_relaxed))
        {
            // While recording the lock is taken here first, so that its wait is timed
            // apart from the rest of the call; processBlock then takes it again, which
            // for this recursive lock costs nothing more. Otherwise processBlock takes
            // no lock, and neither does this.
            const auto recording = processor.isRecording.load();
            const auto before = Clock::now();

            if (recording)
                processor.recordingLock.enter();

            const auto acquired = Clock::now();
            processor.processBlock (block, midi);

            if (recording)
                processor.recordingLock.exit();

            const auto after = Clock::now();

            longest = std::max (longest, after - before);
            longestWait = std::max (longestWait, acquired - before);
            over100us += (acquired - before) > std::chrono::microseconds (100) ? 1 : 0;
            over1ms   += (acquired - before) > std::chrono::milliseconds (1) ? 1 : 0;
            lateStart = std::max (lateStart, before - periodStart);
            ++blocks;

            auto nextPeriod = periodStart + callbackPeriod;

            if (after > nextPeriod)
            {
                const auto late = (after - nextPeriod) / callbackPeriod + 1;
                missed += late;
                nextPeriod += late * callbackPeriod;
            }

            periodStart = nextPeriod;
            std::this_thread::sleep_until (periodStart);
        }
    }

    WebViewPluginAudioProcessor& processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    std::atomic<bool> running { true }, started { false };
    Clock::duration longest {}, longestWait {}, lateStart {};
    long long missed = 0, blocks = 0, over100us = 0, over1ms = 0;
    std::thread thread;
};

/** The take for the callback runs: a second short of the capacity at most, so that
    the recording keeps running (and processBlock keeps taking the lock) while the
    callback appends to it.
*/
int callbackTakeFrames (Recorder& r, int takeSeconds)
{
    return juce::jmin ((int) (sampleRate * takeSeconds), r.capacity() - (int) sampleRate);
}

void blockCallbackBeside (benchmark::State& state, Operation op, int takeSeconds)
{
    auto& r = recorder();
    std::vector<double> longestUs, longestWaitUs, lateStartUs, operationMs;
    long long missedWorst = 0, missedTotal = 0, blocks = 0, over100us = 0, over1ms = 0;
    const auto frames = callbackTakeFrames (r, takeSeconds);

    for (auto _ : state)
    {
        r.fill (frames);   // the recording stays on

        BlockCallback callback (r.processor);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        const auto start = Clock::now();
        run (r, op);
        const auto elapsed = Clock::now() - start;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        callback.stop();
        r.processor.stopRecording();

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        longestUs.push_back (microseconds (callback.longestBlock()));
        longestWaitUs.push_back (microseconds (callback.longestLockWait()));
        lateStartUs.push_back (microseconds (callback.longestLateStart()));
        operationMs.push_back (milliseconds (elapsed));
        missedWorst = std::max (missedWorst, callback.missedPeriods());
        missedTotal += callback.missedPeriods();
        blocks += callback.blocksProcessed();
        over100us += callback.waitsOver100us();
        over1ms += callback.waitsOver1ms();

        restoreAfter (r, op);
    }

    auto& figures = operationFigures[{ (int) op, takeSeconds }];
    figures.callbackTakeSeconds = frames / sampleRate;
    figures.callbackLongestBlockUs = *std::max_element (longestUs.begin(), longestUs.end());
    figures.callbackLongestLockWaitUs = *std::max_element (longestWaitUs.begin(), longestWaitUs.end());
    figures.callbackLateStartUs = *std::max_element (lateStartUs.begin(), lateStartUs.end());
    figures.callbackOperationMs = median (operationMs);
    figures.missedPeriods = missedWorst;
    figures.missedPeriodsTotal = missedTotal;
    figures.blocks = blocks;
    figures.waitsOver100us = over100us;
    figures.waitsOver1ms = over1ms;

    state.counters["longest_block_us"] = figures.callbackLongestBlockUs;
    state.counters["longest_lock_wait_us"] = figures.callbackLongestLockWaitUs;
    state.counters["latest_start_us"] = figures.callbackLateStartUs;
    state.counters["missed_periods_worst_run"] = (double) missedWorst;
    state.counters["take_s"] = figures.callbackTakeSeconds;
}

//==============================================================================
// 4. The export's own turns, for reading the waits above.

struct TurnNoise { long long turns = 0, over100us = 0, over1ms = 0; double longestUs = 0, medianUs = 0, takeSeconds = 0; };
TurnNoise turnNoise;

/** The export's own reading of a full take (TakeReader: turns of the lock, each
    copied into a staging buffer and mixed down), each turn timed from asking for the
    lock to the end of its mix-down, with the export's own encoder and answer text
    (ParallelFlacEncoder into a Base64TextStream) working meanwhile, while the block
    callback runs beside them as it does during an export. A turn holds the lock for
    its copy only, so what the turns take beyond their median is the machine's doing
    (or a block holding the lock for its own short copy).
*/
void exportTurnsTimed (benchmark::State& state)
{
    auto& r = recorder();
    const auto room = (int) (3 * sampleRate);     // the callback goes on recording into it
    const auto frames = r.capacity() - room;
    r.fill (frames);

    const juce::SharedResourcePointer<EncoderThreads> threads;
    std::vector<double> durationsUs;
    durationsUs.reserve ((size_t) frames / TakeReader::framesPerTurn + 1);

    for (auto _ : state)
    {
        BlockCallback callback (r.processor);

        juce::String text;
        Base64TextStream stream (text, "", "", 2 * (size_t) frames);
        ParallelFlacEncoder encoder (stream, sampleRate, *threads);
        TakeReader reader (r.processor);
        reader.prepare();

        for (;;)
        {
            int n = 0;
            const auto before = Clock::now();
            const auto* turn = reader.readNextTurn (n);

            if (turn == nullptr)
                break;

            durationsUs.push_back (microseconds (Clock::now() - before));
            encoder.write (turn, n);
        }

        encoder.finish();
        callback.stop();
        r.processor.stopRecording();
        benchmark::DoNotOptimize (text.getCharPointer().getAddress());
        state.SetIterationTime (1.0);
    }

    turnNoise.takeSeconds = frames / sampleRate;
    turnNoise.turns = (long long) durationsUs.size();
    turnNoise.longestUs = *std::max_element (durationsUs.begin(), durationsUs.end());
    turnNoise.over100us = std::count_if (durationsUs.begin(), durationsUs.end(), [] (double d) { return d > 100.0; });
    turnNoise.over1ms = std::count_if (durationsUs.begin(), durationsUs.end(), [] (double d) { return d > 1000.0; });
    turnNoise.medianUs = median (durationsUs);

    state.counters["longest_turn_us"] = turnNoise.longestUs;
    state.counters["turns_over_100us"] = (double) turnNoise.over100us;
}

void registerOperationBenchmarks()
{
    for (auto op : lockingOperations)
        for (auto seconds : takeLengths)
            benchmark::RegisterBenchmark ((std::string ("lockWaitSeenByProbe/") + nameOf (op) + "/take_s:" + std::to_string (seconds)).c_str(),
                                          [op, seconds] (benchmark::State& s) { lockWaitSeenByProbe (s, op, seconds); })
                ->Iterations (repetitions)->UseManualTime()->Unit (benchmark::kMillisecond);

    benchmark::RegisterBenchmark ("blockCallbackBeside/none_(idle)/take_s:60",
                                  [] (benchmark::State& s) { blockCallbackBeside (s, Operation::none, 60); })
        ->Iterations (repetitions)->UseManualTime()->Unit (benchmark::kMillisecond);

    for (auto op : lockingOperations)
        for (auto seconds : takeLengths)
            benchmark::RegisterBenchmark ((std::string ("blockCallbackBeside/") + nameOf (op) + "/take_s:" + std::to_string (seconds)).c_str(),
                                          [op, seconds] (benchmark::State& s) { blockCallbackBeside (s, op, seconds); })
                ->Iterations (repetitions)->UseManualTime()->Unit (benchmark::kMillisecond);

    benchmark::RegisterBenchmark ("exportTurnsTimed", exportTurnsTimed)
        ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
}

//==============================================================================
/** The first three fields of /proc/loadavg, or an empty text. */
std::string loadAverages()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToLastOccurrenceOf (" ", false, false)
                                                          .upToLastOccurrenceOf (" ", false, false)
                                                          .toStdString();
}

void printTables()
{
    std::printf ("\n1. processBlock while recording, 48 kHz stereo; one sample = one value of one channel"
                 " (a stereo frame is two samples).\n"
                 "   Reference: peak of the block (FloatVectorOperations::findMinAndMax) and memcpy of both"
                 " channels into a preallocated destination of the same size, at an advancing position.\n"
                 "   The two run in alternating rounds of 4 Mi frames; medians of the rounds, and the range of"
                 " the rounds' ratios.\n\n");
    std::printf ("   %-6s %24s %26s %20s %16s\n", "block", "processBlock_ns_per_sample", "reference_ns_per_sample",
                 "ratio_to_reference", "ratio_range");

    for (const auto& [blockSize, f] : blockFigures)
        std::printf ("   %-6d %24.3f %26.3f %20.2f %9.2f - %.2f\n", blockSize, f.processBlockNs, f.referenceNs,
                     f.ratio, f.lowestRatio, f.highestRatio);

    std::printf ("\n2. Longest wait of a probe thread (%s) for recordingLock while the operation runs on the"
                 " main thread; worst of %d runs (median of the runs' longest), and the operation's median"
                 " duration.\n\n",
                 probeWasRealtime ? "SCHED_FIFO 80" : "normal priority", repetitions);
    std::printf ("   %-24s %7s %22s %18s %10s\n", "operation", "take_s", "longest_lock_wait_us",
                 "median_of_runs_us", "op_ms");

    for (auto op : lockingOperations)
    {
        for (auto seconds : takeLengths)
        {
            const auto it = operationFigures.find ({ (int) op, seconds });

            if (it == operationFigures.end() || it->second.probeLongestWaitUs < 0)
                continue;

            const auto& f = it->second;
            std::printf ("   %-24s %7.0f %22.1f %18.1f %10.3f\n", nameOf (op), f.takeSeconds,
                         f.probeLongestWaitUs, f.probeMedianOfRunsUs, f.operationMs);
        }
    }

    std::printf ("\n3. Block callback on its own thread (%s): a 64-sample stereo processBlock every %.3f ms while"
                 " recording, from 50 ms before the operation to 20 ms after it; worst of %d runs.\n"
                 "   longest_lock_wait_us: longest wait of a block for the lock; longest_block_us: longest"
                 " processBlock call (the wait plus its own work, and any time the thread was kept off the"
                 " processor);\n   latest_start_us: longest delay of a call after its period began;\n"
                 "   waits_over_0.1/1_ms: blocks of all runs that waited longer than 0.1 ms and than 1 ms for the lock;\n"
                 "   missed: periods that had begun before a block finished (worst run / all runs together)."
                 " The take is a second short of the %d-second capacity at most, so that recording goes on.\n\n",
                 callbackWasRealtime ? "SCHED_FIFO 80" : "normal priority", milliseconds (callbackPeriod),
                 repetitions, WebViewPluginAudioProcessor::maxRecordingSeconds);
    std::printf ("   %-24s %7s %21s %20s %17s %16s %14s %8s %10s\n", "operation", "take_s", "longest_lock_wait_us",
                 "waits_over_0.1/1_ms", "longest_block_us", "latest_start_us", "missed", "blocks", "op_ms");

    auto callbackRow = [] (Operation op, int seconds)
    {
        const auto it = operationFigures.find ({ (int) op, seconds });

        if (it == operationFigures.end() || it->second.callbackLongestBlockUs < 0)
            return;

        const auto& f = it->second;
        char missed[32], longWaits[32];
        std::snprintf (missed, sizeof (missed), "%lld / %lld", f.missedPeriods, f.missedPeriodsTotal);
        std::snprintf (longWaits, sizeof (longWaits), "%lld / %lld", f.waitsOver100us, f.waitsOver1ms);
        std::printf ("   %-24s %7.0f %21.1f %20s %17.1f %16.1f %14s %8lld %10.3f\n", nameOf (op), f.callbackTakeSeconds,
                     f.callbackLongestLockWaitUs, longWaits, f.callbackLongestBlockUs, f.callbackLateStartUs, missed,
                     f.blocks, f.callbackOperationMs);
    };

    callbackRow (Operation::none, 60);

    for (auto op : lockingOperations)
        for (auto seconds : takeLengths)
            callbackRow (op, seconds);

    if (turnNoise.turns > 0)
        std::printf ("\n4. The export's own turns on a %.0f-second take, beside the block callback, with its encoder"
                     " and answer text at work: its %lld turns (copy of %d frames of %d channels, %.0f KiB, under the"
                     " lock, then the mix-down) each timed:\n   longest %.1f us, median %.1f us; %lld turns over 0.1 ms,"
                     " %lld over 1 ms. A block waits for the lock at most as long as the turn its holder is doing.\n",
                     turnNoise.takeSeconds, turnNoise.turns,
                     TakeReader::framesPerTurn, numChannels, TakeReader::framesPerTurn * numChannels * sizeof (float) / 1024.0,
                     turnNoise.longestUs, turnNoise.medianUs, turnNoise.over100us, turnNoise.over1ms);

    std::printf ("\nLoad averages at the end: %s (on %d processors)\n", loadAverages().c_str(),
                 juce::SystemStats::getNumCpus());
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    registerOperationBenchmarks();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printTables();
    return 0;
}

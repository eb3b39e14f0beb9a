// processBlock runs on the audio thread: it must not ask the allocator for memory in
// any situation. Every allocation on the testing thread is counted while it runs:
// C++ allocations through operator new, and the C allocator's functions that the
// framework's containers call, through the linker's --wrap of malloc, calloc and
// realloc (set by this test's build).

#include "support/RecorderFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;

void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

extern "C"
{
void* __real_malloc (size_t);
void* __real_calloc (size_t, size_t);
void* __real_realloc (void*, size_t);

void* __wrap_malloc (size_t size)                 { noteAllocation(); return __real_malloc (size); }
void* __wrap_calloc (size_t count, size_t size)   { noteAllocation(); return __real_calloc (count, size); }
void* __wrap_realloc (void* block, size_t size)   { noteAllocation(); return __real_realloc (block, size); }
}

void* operator new (size_t size)
{
    noteAllocation();

    if (auto* block = __real_malloc (size == 0 ? 1 : size))
        return block;

    throw std::bad_alloc();
}

void* operator new[] (size_t size)                  { return operator new (size); }
void operator delete (void* block) noexcept         { std::free (block); }
void operator delete[] (void* block) noexcept       { std::free (block); }
void operator delete (void* block, size_t) noexcept     { std::free (block); }
void operator delete[] (void* block, size_t) noexcept   { std::free (block); }

namespace
{
using namespace vorlune::test;

/** Keeps the compiler from leaving out an allocation whose memory is never used. */
void keepAlive (void* pointer)
{
    static void* volatile sink;
    sink = pointer;
}

/** The allocations made on this thread while the block is processed. */
int allocationsDuring (WebViewPluginAudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    allocations = 0;
    counting = true;
    processor.processBlock (block, midi);
    counting = false;
    return allocations;
}
} // namespace

TEST (ProcessBlockAllocation, CountingSeesBothKindsOfAllocation)
{
    // The framework's HeapBlock calls the C allocator; a vector goes through operator new.
    allocations = 0;
    counting = true;
    juce::HeapBlock<float> heapBlock (16);
    std::vector<int> vector (16);
    counting = false;
    keepAlive (heapBlock.get());
    keepAlive (vector.data());

    EXPECT_EQ (allocations, 2);
}

TEST (ProcessBlockAllocation, NoBlockAllocates)
{
    struct Case
    {
        const char* name;
        int channels, samples;
        bool recording;
        int takeBefore;     // frames already in the take
        float value;
    };

    constexpr double rate = 100.0;   // a take of 93,000 frames
    const auto limit = (int) rate * WebViewPluginAudioProcessor::maxRecordingSeconds;

    const Case cases[] =
    {
        { "not recording",                    2, 64,  false, 0,          0.5f },
        { "stereo block",                     2, 64,  true,  0,          0.5f },
        { "long block",                       2, 4096, true, 1000,      -0.25f },
        { "more channels than the take",      5, 64,  true,  0,          0.5f },
        { "fewer channels than the take",     1, 64,  true,  0,          0.5f },
        { "no channels",                      0, 64,  true,  0,          0.5f },
        { "no samples",                       2, 0,   true,  0,          0.5f },
        { "samples that are not numbers",     2, 64,  true,  0,          std::numeric_limits<float>::quiet_NaN() },
        { "block that fills the take",        2, 64,  true,  limit - 64, 0.5f },
        { "block beyond the take's end",      2, 64,  true,  limit - 63, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeadlessProcessor processor;
        processor.prepareToPlay (rate, 4096);

        if (c.recording)
        {
            processor.startRecording();

            for (auto remaining = c.takeBefore; remaining > 0;)
            {
                const auto frames = juce::jmin (remaining, 4096);
                feed (processor, makeBlock (2, frames, 0.1f));
                remaining -= frames;
            }

            ASSERT_EQ (processor.recordedSamples.load(), c.takeBefore);
        }

        auto block = makeBlock (c.channels, c.samples, c.value);
        EXPECT_EQ (allocationsDuring (processor, block), 0);
    }
}

#include "support/RecorderFixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vorlune::test;

// The block callback runs on its own thread while another thread starts, stops,
// clears and reads out the take as the page would. Run under ThreadSanitizer in
// the sanitizer build; everywhere, it checks the recorder's invariants as it goes.
TEST (RecorderConcurrency, BlockCallbackAgainstThePageOperations)
{
    HeadlessProcessor processor;
    processor.prepareToPlay (100.0, 64);      // 93,000 samples: the take fills and ends often

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        auto block = makeBlock (2, 64, 0.25f);
        juce::MidiBuffer midi;

        while (! done.load())
        {
            processor.processBlock (block, midi);
            ++blocks;
        }
    });

    int badReadOuts = 0, badTails = 0, badCounts = 0;

    // Enough rounds that every operation meets many blocks, however the threads are scheduled.
    for (int round = 0; round < 1000 || (blocks.load() < 20000 && round < 5000000); ++round)
    {
        switch (round % 5)
        {
            case 0: processor.startRecording(); break;
            case 1: processor.clearRecording(); break;
            case 2: processor.stopRecording();  break;
            case 3: processor.startRecording(); break;
            default: break;
        }

        const auto samples = processor.getRecordedSamplesInterleaved();

        if (samples.size() % 2 != 0
             || ! std::all_of (samples.begin(), samples.end(), [] (float x) { return x == 0.25f; }))
            ++badReadOuts;

        {
            const juce::ScopedLock lock (processor.recordingLock);
            const auto count = processor.recordedSamples.load();

            if (count < 0 || count > processor.maxRecordingSamples)
                ++badCounts;

            for (int c = 0; c < processor.recordingBuffer.getNumChannels(); ++c)
            {
                const auto* data = processor.recordingBuffer.getReadPointer (c);

                for (int i = count; i < processor.recordingBuffer.getNumSamples(); i += 997)
                    if (data[i] != 0.0f)
                        ++badTails;
            }
        }

        (void) processor.getRecordingLengthSeconds();
        (void) processor.recordingLevel.load();
        (void) processor.isRecording.load();
    }

    done = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (badReadOuts, 0);
    EXPECT_EQ (badTails, 0);
    EXPECT_EQ (badCounts, 0);
}

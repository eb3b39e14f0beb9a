/*
 * Exercises the processor's recorder through its public state. prepareToPlay sizes recordingBuffer
 * to 930 seconds of the sample rate, while startRecording, stopRecording and clearRecording move
 * the take's position and the isRecording flag. While recording, each processBlock appends its
 * block to the take. A block that would overrun the limit is dropped whole and ends the recording,
 * and recordingLevel follows a smoothed block peak. Most tests run at 10 Hz so the whole limit is
 * a few thousand frames, and they read the take back either straight from the buffer or through
 * getRecordedSamplesInterleaved.
 */
#include "support/RecorderFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorlune::test;
using Layout = juce::AudioProcessor::BusesLayout;

namespace
{
// At 10 Hz the limit is 9300 samples: small enough to fill in a test.
constexpr double smallRate = 10.0;
// 930 times the rate, the same rule the cases below check: 44100 Hz gives 41013000 and 44100.5 Hz
// gives 41013465.
constexpr int smallLimit = 9300;

struct Recorder : public ::testing::Test
{
    HeadlessProcessor processor;

    // Runs before every test, so the fixture's processor starts each test with a 9300-frame,
    // two-channel buffer.
    void SetUp() override       { processor.prepareToPlay (smallRate, 512); }

    // Three decimals let the smoothed level be compared as text without float rounding noise.
    juce::String level() const  { return juce::String ((double) processor.recordingLevel.load(), 3, false); }
    int count() const           { return processor.recordedSamples.load(); }

    /** Samples of one channel of the take. */
    std::vector<float> channel (int c) const
    {
        const auto* p = processor.recordingBuffer.getReadPointer (c);
        // Copies the whole channel, the full limit long, not just the recorded part.
        return { p, p + processor.recordingBuffer.getNumSamples() };
    }

    // True when every stored sample of the channel, from start to the buffer's end, is zero.
    bool allZeroFrom (int channelIndex, int start) const
    {
        const auto samples = channel (channelIndex);
        return std::all_of (samples.begin() + start, samples.end(), [] (float x) { return x == 0.0f; });
    }
};
} // namespace

TEST_F (Recorder, StartsEmpty)
{
    HeadlessProcessor fresh;

    EXPECT_FALSE (fresh.isRecording.load());
    EXPECT_EQ (fresh.recordedSamples.load(), 0);
    EXPECT_EQ (fresh.recordingLevel.load(), 0.0f);
    // Before any prepare, the defaults already give a limit at 44100 Hz, yet the length and the
    // read-out stay empty.
    EXPECT_EQ (fresh.currentSampleRate, 44100.0);
    EXPECT_EQ (fresh.maxRecordingSamples, 41013000);
    EXPECT_EQ (fresh.getRecordingLengthSeconds(), 0.0);
    EXPECT_TRUE (fresh.getRecordedSamplesInterleaved().empty());
}

TEST_F (Recorder, PrepareSizesTheBufferForTheWholeLimit)
{
    struct Case { double rate; int limit; };

    // The limit is the rate times 930, truncated, a fractional rate included; a rate of zero gives
    // an empty buffer that still has two channels.
    for (auto c : { Case { 44100.0, 41013000 }, Case { 48000.0, 44640000 }, Case { 44100.5, 41013465 },
                    Case { 0.0, 0 } })
    {
        HeadlessProcessor p;
        p.prepareToPlay (c.rate, 512);

        EXPECT_EQ (p.maxRecordingSamples, c.limit) << c.rate;
        EXPECT_EQ (p.recordingBuffer.getNumSamples(), c.limit) << c.rate;
        EXPECT_EQ (p.recordingBuffer.getNumChannels(), 2) << c.rate;
    }
}

TEST_F (Recorder, BlocksAreIgnoredUntilStarted)
{
    feed (processor, makeBlock (2, 100, 1.0f));

    EXPECT_EQ (count(), 0);
    EXPECT_EQ (processor.recordingLevel.load(), 0.0f);
}

TEST_F (Recorder, LevelSmoothsTheBlockPeak)
{
    processor.startRecording();

    // Each block's peak is 1 (its magnitude), and level = 0.7 × level + 0.3 × peak: 0.3, then 0.21
    // + 0.3 = 0.51, then 0.357 + 0.3 = 0.657, then 0.7599.
    for (auto expected : { "0.300", "0.510", "0.657", "0.760" })
    {
        feed (processor, makeBlock (2, 8, -1.0f));
        EXPECT_EQ (level(), expected);
    }

    const auto before = processor.recordingLevel.load();
    // A silent block has a peak of 0, so only the decay remains.
    feed (processor, makeBlock (2, 8, 0.0f));
    EXPECT_FLOAT_EQ (processor.recordingLevel.load(), before * 0.7f);
}

TEST_F (Recorder, PeakCoversEveryChannelOfTheBlockAndSkipsNaN)
{
    processor.startRecording();

    juce::AudioBuffer<float> block (3, 4);
    block.clear();
    block.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    block.setSample (2, 3, -0.5f);   // not stored: the recording has two channels
    feed (processor, block);

    // The peak spans all three block channels, NaN is passed over and |−0.5| counts, so 0.3 × 0.5
    // = 0.15; the NaN itself is still copied into the take.
    EXPECT_EQ (level(), "0.150");
    EXPECT_TRUE (std::isnan (processor.recordingBuffer.getSample (0, 0)));
    EXPECT_EQ (count(), 4);
}

TEST_F (Recorder, AppendsBlocksChannelByChannel)
{
    processor.startRecording();
    feed (processor, makeRampBlock (2, 5, 0));
    feed (processor, makeRampBlock (2, 7, 5));

    // The second block lands right after the first, 5 + 7 frames, and its ramp starts at 5 so
    // rampValue matches each take position.
    EXPECT_EQ (count(), 12);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ (processor.recordingBuffer.getSample (c, i), rampValue (c, i)) << c << " " << i;

        EXPECT_TRUE (allZeroFrom (c, 12));
    }
}

TEST_F (Recorder, FewerBlockChannelsLeaveTheOthersSilentAndStillAdvance)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 3, 0.25f));
    feed (processor, makeBlock (1, 4, 0.5f));
    // A block with no channels still moves the position by its 5 samples; channels missing from a
    // block are stored as zeros, which is why the right channel goes silent after the first 3
    // frames.
    feed (processor, juce::AudioBuffer<float> (0, 5));

    EXPECT_EQ (count(), 12);

    const std::vector<float> left  { 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0 };
    const std::vector<float> right { 0.25f, 0.25f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

    const auto stored0 = channel (0), stored1 = channel (1);
    EXPECT_EQ (std::vector<float> (stored0.begin(), stored0.begin() + 12), left);
    EXPECT_EQ (std::vector<float> (stored1.begin(), stored1.begin() + 12), right);
}

TEST_F (Recorder, SilentBlockFlaggedClearStillOverwritesEarlierSamples)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 4, 0.75f));
    // Clearing while recording resets the position, so the next block is written over the 0.75
    // samples from frame 0.
    processor.clearRecording();

    juce::AudioBuffer<float> silent (2, 4);
    silent.clear();      // flagged clear: copied as zeros
    feed (processor, silent);

    EXPECT_EQ (count(), 4);
    EXPECT_TRUE (allZeroFrom (0, 0));
    EXPECT_TRUE (allZeroFrom (1, 0));
}

TEST_F (Recorder, BlockEndingExactlyAtTheLimitIsStoredAndTheNextIsDropped)
{
    processor.startRecording();

    // 100 blocks of 93 frames fill 9300 exactly, and 9300 frames at 10 Hz read as 930 seconds.
    for (int i = 0; i < smallLimit / 93; ++i)
        feed (processor, makeBlock (2, 93, 0.1f));

    EXPECT_EQ (count(), smallLimit);
    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (juce::String (processor.getRecordingLengthSeconds(), 2, false), "930.00");

    // One more frame has no room, so the block is dropped and recording stops, but its peak of 1
    // still enters the level: about 0.7 × 0.1 + 0.3 = 0.37.
    feed (processor, makeBlock (2, 1, 1.0f));

    EXPECT_FALSE (processor.isRecording.load());
    EXPECT_EQ (count(), smallLimit);
    EXPECT_GT (processor.recordingLevel.load(), 0.3f);       // the dropped block's peak counts
    EXPECT_EQ (processor.recordingBuffer.getSample (0, smallLimit - 1), 0.1f);
}

TEST_F (Recorder, BlockLongerThanTheRoomLeftIsDroppedWhole)
{
    processor.startRecording();
    // Leaves room for 10 frames, so the 11-frame block does not fit and none of it is written.
    feed (processor, makeBlock (2, smallLimit - 10, 0.1f));
    feed (processor, makeBlock (2, 11, 0.9f));

    EXPECT_FALSE (processor.isRecording.load());
    EXPECT_EQ (count(), smallLimit - 10);
    EXPECT_TRUE (allZeroFrom (0, smallLimit - 10));
    EXPECT_TRUE (allZeroFrom (1, smallLimit - 10));

    // The level keeps its last value until the next stop.
    const auto levelAfterFull = processor.recordingLevel.load();
    EXPECT_GT (levelAfterFull, 0.0f);
    // While not recording, the block is ignored, level included.
    feed (processor, makeBlock (2, 8, 1.0f));
    EXPECT_EQ (processor.recordingLevel.load(), levelAfterFull);

    processor.stopRecording();
    EXPECT_EQ (processor.recordingLevel.load(), 0.0f);
}

TEST_F (Recorder, ZeroLengthBlocksNeverEndARecording)
{
    processor.startRecording();
    // One block fills the take to the limit, and its peak gives a level of 0.3.
    feed (processor, makeBlock (2, smallLimit, 1.0f));
    ASSERT_EQ (level(), "0.300");

    // 0 + 0 still fits within the limit, so recording carries on; the empty block's peak of 0
    // decays the level to 0.21.
    feed (processor, juce::AudioBuffer<float> (2, 0));

    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (count(), smallLimit);
    EXPECT_EQ (level(), "0.210");
}

TEST_F (Recorder, StartDiscardsTheEarlierTakeButKeepsTheLevel)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 50, 1.0f));
    const auto levelBefore = processor.recordingLevel.load();

    // A second start while recording empties the take and restarts at frame 0 without resetting
    // the level.
    processor.startRecording();

    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (count(), 0);
    EXPECT_TRUE (processor.getRecordedSamplesInterleaved().empty());
    EXPECT_EQ (processor.recordingLevel.load(), levelBefore);

    feed (processor, makeRampBlock (2, 3, 0));
    EXPECT_EQ (processor.recordingBuffer.getSample (1, 0), rampValue (1, 0));
}

TEST_F (Recorder, NothingOfADiscardedTakeShowsInTheNextOne)
{
    // The discarded take is not zeroed: the next blocks must cover every channel.
    for (auto discard : { +[] (HeadlessProcessor& p) { p.startRecording(); },
                          +[] (HeadlessProcessor& p) { p.clearRecording(); },
                          +[] (HeadlessProcessor& p) { p.prepareToPlay (smallRate, 64); } })
    {
        HeadlessProcessor p;
        p.prepareToPlay (smallRate, 64);
        p.startRecording();
        feed (p, makeBlock (2, 40, 0.9f));

        // Each way of ending the 0.9 take is followed by 7 new frames: 3 mono, 2 with no channels
        // and 2 flagged clear. All of them must read as zeros wherever the block had no data,
        // since the old take held 0.9 on both channels there.
        discard (p);
        p.startRecording();
        feed (p, makeBlock (1, 3, 0.1f));
        feed (p, juce::AudioBuffer<float> (0, 2));

        juce::AudioBuffer<float> silent (2, 2);
        silent.clear();
        feed (p, silent);

        // Frames are interleaved left then right: three (0.1, 0) frames from the mono block, then
        // four silent frames.
        const std::vector<float> expected { 0.1f, 0, 0.1f, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        EXPECT_EQ (p.getRecordedSamplesInterleaved(), expected);
    }
}

TEST_F (Recorder, StopKeepsTheTakeReadable)
{
    processor.startRecording();
    feed (processor, makeRampBlock (2, 20, 0));
    processor.stopRecording();

    EXPECT_FALSE (processor.isRecording.load());
    EXPECT_EQ (processor.recordingLevel.load(), 0.0f);
    EXPECT_EQ (count(), 20);
    // 20 frames over 10 Hz.
    EXPECT_DOUBLE_EQ (processor.getRecordingLengthSeconds(), 2.0);

    // Blocks after a stop are not recorded, and the take still reads out as 20 frames of two
    // channels.
    feed (processor, makeBlock (2, 20, 1.0f));
    EXPECT_EQ (count(), 20);
    EXPECT_EQ (processor.getRecordedSamplesInterleaved().size(), 40u);

    // Stopping again with nothing recording changes nothing else.
    processor.stopRecording();
    EXPECT_EQ (count(), 20);
}

TEST_F (Recorder, ClearDuringARecordingStartsOverAtPositionZero)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 30, 0.5f));
    const auto levelBefore = processor.recordingLevel.load();

    processor.clearRecording();

    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (count(), 0);
    // Clearing keeps recording on and leaves the level as it was.
    EXPECT_EQ (processor.recordingLevel.load(), levelBefore);
    EXPECT_TRUE (processor.getRecordedSamplesInterleaved().empty());

    feed (processor, makeRampBlock (2, 4, 0));
    EXPECT_EQ (count(), 4);
    EXPECT_EQ (processor.recordingBuffer.getSample (0, 0), rampValue (0, 0));
}

TEST_F (Recorder, ClearAfterStopEmptiesTheReadOut)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 30, 0.5f));
    processor.stopRecording();
    processor.clearRecording();

    EXPECT_FALSE (processor.isRecording.load());
    EXPECT_EQ (processor.getRecordingLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.getRecordedSamplesInterleaved().empty());
}

TEST_F (Recorder, PrepareDuringARecordingRestartsAtTheNewRate)
{
    processor.startRecording();
    feed (processor, makeBlock (2, 40, 0.5f));

    Layout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    // The new layout's single input channel sets the buffer's channel count at the next prepare.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    // Preparing mid-take keeps isRecording, resets the position and re-sizes the zeroed buffer to
    // 930 × 20 = 18600 frames.
    processor.prepareToPlay (20.0, 512);

    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (count(), 0);
    EXPECT_EQ (processor.maxRecordingSamples, 18600);
    EXPECT_EQ (processor.recordingBuffer.getNumChannels(), 1);
    EXPECT_EQ (processor.recordingBuffer.getNumSamples(), 18600);
    EXPECT_TRUE (allZeroFrom (0, 0));

    feed (processor, makeBlock (1, 40, 0.25f));
    // 40 frames at the new 20 Hz rate give 2 seconds.
    EXPECT_DOUBLE_EQ (processor.getRecordingLengthSeconds(), 2.0);
}

TEST_F (Recorder, StartBeforeTheFirstPrepareRecordsFromTheFirstBlockAfterIt)
{
    HeadlessProcessor fresh;
    // The flag is set even with no buffer yet; prepare keeps it, so the first block after prepare
    // is recorded.
    fresh.startRecording();
    EXPECT_TRUE (fresh.isRecording.load());

    fresh.prepareToPlay (smallRate, 64);
    feed (fresh, makeBlock (2, 10, 0.5f));

    EXPECT_EQ (fresh.recordedSamples.load(), 10);
}

TEST_F (Recorder, LengthIsCountOverRate)
{
    struct Case { double rate; int samples; const char* text; };

    // Length is count over rate, shown with two decimals: 103414 / 44100 ≈ 2.34498 and 103415 /
    // 44100 ≈ 2.34501 fall either side of the rounding point, and 1234567 / 48000 ≈ 25.720.
    for (auto c : { Case { 44100.0, 44100, "1.00" }, Case { 44100.0, 103414, "2.34" },
                    Case { 44100.0, 103415, "2.35" }, Case { 48000.0, 1234567, "25.72" } })
    {
        HeadlessProcessor p;
        p.prepareToPlay (c.rate, 4096);
        p.startRecording();
        // One mono block per case; the limit at these rates is far above each count.
        feed (p, makeBlock (1, c.samples, 0.0f));

        EXPECT_EQ (juce::String (p.getRecordingLengthSeconds(), 2, false), c.text) << c.samples;
    }
}

TEST_F (Recorder, LengthIsZeroForRatesThatAreNotPositive)
{
    // Zero, negative and NaN rates all leave no room, so the first block is dropped and stops the
    // recording.
    for (auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        HeadlessProcessor p;
        p.prepareToPlay (rate, 64);
        p.startRecording();
        feed (p, makeBlock (2, 16, 0.5f));

        EXPECT_EQ (p.getRecordingLengthSeconds(), 0.0) << rate;
        EXPECT_EQ (p.recordedSamples.load(), 0) << rate;
        EXPECT_FALSE (p.isRecording.load()) << rate;   // no room at all: the first block ends it
        EXPECT_TRUE (p.getRecordedSamplesInterleaved().empty()) << rate;
    }
}

TEST_F (Recorder, ReadOutIsInterleavedFrameByFrame)
{
    processor.startRecording();
    feed (processor, makeRampBlock (2, 3, 0));

    const std::vector<float> expected { rampValue (0, 0), rampValue (1, 0),
                                        rampValue (0, 1), rampValue (1, 1),
                                        rampValue (0, 2), rampValue (1, 2) };
    EXPECT_EQ (processor.getRecordedSamplesInterleaved(), expected);

    processor.clearRecording();
    EXPECT_TRUE (processor.getRecordedSamplesInterleaved().empty());
}

//==============================================================================
namespace
{
/** Asks for a recording far larger than any machine's address space, so that the
    real buffer's allocation fails, until told otherwise.
*/
struct UnallocatableProcessor : public HeadlessProcessor
{
    // Off by default, so the first prepare in a test allocates normally.
    bool failAllocation = false;

    // With failAllocation set, asks the base class for 65536 channels of the largest int number of
    // frames, far beyond any address space.
    void sizeRecordingBuffer (int numChannels, int numSamples) override
    {
        if (failAllocation)
            WebViewPluginAudioProcessor::sizeRecordingBuffer (1 << 16, std::numeric_limits<int>::max());
        else
            WebViewPluginAudioProcessor::sizeRecordingBuffer (numChannels, numSamples);
    }
};
} // namespace

TEST_F (Recorder, FailedAllocationLeavesAnEmptyTakeUntilTheNextPrepare)
{
    UnallocatableProcessor p;
    p.prepareToPlay (smallRate, 64);
    p.startRecording();
    feed (p, makeBlock (2, 16, 0.5f));

    p.failAllocation = true;
    // Preparing must absorb the failed allocation rather than let it escape.
    EXPECT_NO_THROW (p.prepareToPlay (2 * smallRate, 64));

    // The lock was released on the way out.
    EXPECT_TRUE (p.recordingLock.tryEnter());
    // Balances the successful tryEnter so the lock is left as it was.
    p.recordingLock.exit();

    // After the failure the buffer has no channels, so there is no take to read.
    EXPECT_EQ (p.recordingBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.getRecordingLengthSeconds(), 0.0);
    EXPECT_TRUE (p.getRecordedSamplesInterleaved().empty());

    // With no buffer, the block records nothing and ends the recording that was running before the
    // failed prepare.
    feed (p, makeBlock (2, 16, 0.5f));
    EXPECT_EQ (p.recordedSamples.load(), 0);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_TRUE (p.getRecordedSamplesInterleaved().empty());

    // Starting and clearing on the empty buffer must not bring anything back.
    p.startRecording();
    p.clearRecording();
    EXPECT_TRUE (p.getRecordedSamplesInterleaved().empty());

    p.failAllocation = false;
    // A normal prepare restores the buffer: 16 frames of two channels give 32 interleaved values.
    p.prepareToPlay (2 * smallRate, 64);
    p.startRecording();
    feed (p, makeBlock (2, 16, 0.5f));

    EXPECT_EQ (p.recordedSamples.load(), 16);
    EXPECT_EQ (p.getRecordedSamplesInterleaved().size(), 32u);
}

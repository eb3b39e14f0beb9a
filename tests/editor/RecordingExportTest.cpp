/*
 * Tests encodeRecordingAsFlacJson, which reads a HeadlessProcessor's take and sample rate and
 * answers with JSON holding base64 FLAC of the take mixed to mono at 16 bits. Each test prepares
 * and feeds a processor through the fixture helpers, then decodes the answer with the flac tools
 * to check STREAMINFO, the metadata blocks and the samples against writerValue, which follows the
 * writer's rounding. RecordingExportSeams::beforeAllocation is called at the copy, encoding and
 * text stages, so tests can clear the take or throw bad_alloc there. Empty text means nothing to
 * export, while a refused rate gives JSON with empty data.
 */
#include "support/FlacTool.h"
#include "support/RecorderFixtures.h"

#include <editor/RecordingExport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <new>

using namespace vorlune::test;
using Stage = RecordingExportSeams::Stage;

namespace
{
// The answer's exact layout: no spaces, data before mimeType. flacStreamOf checks these before
// parsing, so a reordered or reformatted object fails even when its JSON is equivalent.
const juce::String answerPrefix  = "{\"data\":\"";
const juce::String answerSuffix  = "\",\"mimeType\":\"audio/flac\"}";
// The answer for a refused rate: the same object with empty data, which flacStreamOf rejects, so
// tests compare it as text.
const juce::String refusedAnswer = "{\"data\":\"\",\"mimeType\":\"audio/flac\"}";

// Small enough that a whole take's buffer costs little memory.
constexpr double lowRate = 1000.0;

using Channels = std::vector<std::vector<float>>;

/** A processor with one or two input channels, its take sized at the low rate and
    then given the rate under test: the export reads only the rate and the take.
*/
void prepare (HeadlessProcessor& processor, int numChannels, double rate = lowRate)
{
    // Only a one-channel take needs a layout change, made before prepareToPlay sizes the take.
    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (processor.setBusesLayout (mono));
    }

    processor.prepareToPlay (lowRate, 512);
    processor.currentSampleRate = rate;
}

juce::AudioBuffer<float> blockOf (const Channels& channels)
{
    // Sized from the first channel, so the list must have at least one channel, and every channel
    // must be as long as the first.
    juce::AudioBuffer<float> block ((int) channels.size(), (int) channels[0].size());

    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < channels[c].size(); ++i)
            block.setSample ((int) c, (int) i, channels[c][i]);

    return block;
}

/** Records the channels as one finished take. */
void record (HeadlessProcessor& processor, const Channels& channels)
{
    processor.startRecording();
    // The whole take goes in as one block between start and stop, so the take holds exactly these
    // samples.
    feed (processor, blockOf (channels));
    processor.stopRecording();
}

/** The 16-bit value the FLAC writer stores for a float sample: clipped at +-1, scaled
    to 32 bits by rounding x * 0x7fffffff to the nearest integer (ties to even), then
    shifted down 16 bits, which rounds towards minus infinity.
*/
int16_t writerValue (float x)
{
    // Example: 0.5 gives 2147483647 * 0.5 = 1073741823.5, which llrint rounds to the even
    // 1073741824, and >> 16 gives 16384; -1.0e-6 gives about -2147.48, rounded to -2147, which the
    // shift floors to -1.
    if (x >= 1.0f)  return 32767;
    if (x <= -1.0f) return -32768;

    return (int16_t) (std::llrint (2147483647.0 * (double) x) >> 16);
}

/** The FLAC stream in an answer of the form {"data":"<base64>","mimeType":"audio/flac"};
    fails the test and gives nothing when the answer has another form.
*/
std::optional<juce::MemoryBlock> flacStreamOf (const juce::String& answer)
{
    // Pins the exact text, which JSON parsing alone would not.
    if (! answer.startsWith (answerPrefix) || ! answer.endsWith (answerSuffix))
    {
        ADD_FAILURE() << "not a FLAC answer: " << answer.substring (0, 80);
        return std::nullopt;
    }

    const auto json = juce::JSON::parse (answer);
    const auto* object = json.getDynamicObject();

    // Exactly two properties and non-empty data, so an extra field or a refused answer is reported
    // as a failure.
    if (object == nullptr || object->getProperties().size() != 2 || json["mimeType"] != juce::var ("audio/flac")
        || ! json["data"].isString() || json["data"].toString().isEmpty())
    {
        ADD_FAILURE() << "not a JSON object of data and mimeType: " << answer.substring (0, 80);
        return std::nullopt;
    }

    // Decoded by the test support's tool rather than by the code under test, so the text must be
    // standard base64.
    auto bytes = decodeBase64WithTool (json["data"].toString());

    if (! bytes.has_value())
        ADD_FAILURE() << "data is not standard base64";

    return bytes;
}

/** Checks the answer holds a sound mono 16-bit FLAC stream of the given rate and
    length, and gives its samples as flac decodes them.
*/
std::vector<int16_t> checkedSamplesOf (const juce::String& answer, juce::int64 rate, int numFrames)
{
    const auto bytes = flacStreamOf (answer);

    // An empty vector makes the caller's comparison fail, its cause already reported.
    if (! bytes.has_value())
        return {};

    const FlacFile flac (*bytes);

    // A non-zero exit code from the tool's check prints the tool's output with the failure.
    const auto test = flac.test();
    EXPECT_EQ (test.exitCode, 0) << test.output;

    const auto info = flac.streamInfo();
    EXPECT_EQ (info.channels, 1);
    EXPECT_EQ (info.bitsPerSample, 16);
    EXPECT_EQ (info.sampleRate, rate);
    EXPECT_EQ (info.totalSamples, numFrames);
    EXPECT_EQ (info.md5.length(), 32);
    // An all-zero MD5 in STREAMINFO means no signature was stored, so a correct length alone is
    // not enough.
    EXPECT_NE (info.md5, juce::String::repeatedString ("0", 32));

    // STREAMINFO and one closing VORBIS_COMMENT block, with no padding or other metadata.
    EXPECT_EQ (flac.metadataBlocks(), juce::StringArray ({ "STREAMINFO", "VORBIS_COMMENT (last)" }));

    const auto samples = flac.decodeSamples();
    EXPECT_TRUE (samples.has_value());
    // value_or gives an empty vector when decoding failed; the EXPECT above has already recorded
    // that failure.
    return samples.value_or (std::vector<int16_t>());
}

std::vector<int16_t> writerValuesOf (const std::vector<float>& samples)
{
    std::vector<int16_t> values;

    for (auto x : samples)
        values.push_back (writerValue (x));

    return values;
}

bool lockIsFree (juce::CriticalSection& lock)
{
    // The lock is re-entrant, so only another thread can tell whether it is held.
    return std::async (std::launch::async, [&lock]
                       {
                           // tryEnter does not wait; when it gets the lock it releases it at once,
                           // so the probe leaves the lock as it found it.
                           if (! lock.tryEnter())
                               return false;

                           lock.exit();
                           return true;
                       }).get();
}

struct RecordingExport : public ::testing::Test
{
    // Cleared after every test, even one that failed midway, so no later test runs with a hook
    // that captured a processor that no longer exists.
    void TearDown() override  { RecordingExportSeams::beforeAllocation = nullptr; }
};
} // namespace

//==============================================================================
TEST_F (RecordingExport, NothingToExportGivesEmptyText)
{
    struct Case { const char* name; std::function<void (HeadlessProcessor&)> setUp; };

    // Every state that leaves nothing to encode, including a rate of zero, must give empty text,
    // not the refused-rate answer.
    const Case cases[] =
    {
        { "never prepared",             [] (HeadlessProcessor&) {} },
        { "prepared, never recorded",   [] (HeadlessProcessor& p) { prepare (p, 2); } },
        { "recording, nothing fed",     [] (HeadlessProcessor& p) { prepare (p, 2); p.startRecording(); } },
        { "cleared after a take",       [] (HeadlessProcessor& p) { prepare (p, 2); record (p, { { 0.5f }, { 0.5f } }); p.clearRecording(); } },
        { "cleared while recording",    [] (HeadlessProcessor& p)
                                        {
                                            prepare (p, 2);
                                            p.startRecording();
                                            feed (p, makeBlock (2, 64, 0.5f));
                                            p.clearRecording();
                                        } },
        { "rate not positive",          [] (HeadlessProcessor& p) { prepare (p, 2); record (p, { { 0.5f }, { 0.5f } }); p.currentSampleRate = 0.0; } },
        { "cleared after the length check, before the copy",
                                        [] (HeadlessProcessor& p)
                                        {
                                            prepare (p, 2);
                                            record (p, { { 0.5f }, { 0.5f } });
                                            RecordingExportSeams::beforeAllocation = [&p] (Stage stage)
                                            {
                                                // Fires after the export has seen a non-empty take
                                                // but before it copies it; the export must notice
                                                // the cleared take and give empty text.
                                                if (stage == Stage::copy)
                                                    p.clearRecording();
                                            };
                                        } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeadlessProcessor processor;
        c.setUp (processor);

        EXPECT_EQ (encodeRecordingAsFlacJson (processor), juce::String());

        // Cleared for each case because the hook captures this iteration's processor by reference,
        // and that processor ends with the loop body.
        RecordingExportSeams::beforeAllocation = nullptr;
    }
}

TEST_F (RecordingExport, AnswerHoldsTheTakeMixedToMonoSixteenBitFlac)
{
    struct Case { const char* name; Channels take; std::vector<int16_t> expected; };

    // Values are writerValue of the channels' mean: 0.5 and 0.1 average to 0.3, giving 9830. In
    // the clipping case 2.0 and 0.0 mix to 1.0, giving 32767, and 1.5 with 0.0 mixes to 0.75,
    // giving 24575, where clipping each channel first would have given 16384.
    const Case cases[] =
    {
        { "mono is encoded unchanged",
          { { 0.0f, 0.5f, -0.5f, 0.25f, 0.75f, -0.75f, 0.1f, -0.1f, 1.0e-6f, -1.0e-6f, 0.999f, -0.999f } },
          { 0, 16384, -16384, 8192, 24575, -24576, 3276, -3277, 0, -1, 32735, -32736 } },
        { "stereo is averaged",
          { { 0.5f, 0.2f, -0.7f, 0.9f }, { 0.1f, 0.4f, 0.3f, 0.8f } },
          { 9830, 9830, -6554, 27852 } },
        { "equal channels keep their value",
          { { 0.5f, -0.25f, 0.75f }, { 0.5f, -0.25f, 0.75f } },
          { 16384, -8192, 24575 } },
        { "opposite channels cancel",
          { { 0.5f, -0.9f, 1.0f, 0.3f }, { -0.5f, 0.9f, -1.0f, -0.3f } },
          { 0, 0, 0, 0 } },
        { "a silent channel halves the other",
          { { 0.6f, -0.6f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.6f, -0.6f } },
          { 9830, -9831, 9830, -9831 } },
        { "mono clips at and beyond full scale",
          { { 1.0f, 1.5f, 100.0f, -1.0f, -1.5f, -100.0f, 0.99999994f, -0.99999994f } },
          { 32767, 32767, 32767, -32768, -32768, -32768, 32767, -32768 } },
        { "the mix is clipped, not the channels",
          { { 1.0f, 2.0f, -3.0f, 1.5f, -1.5f }, { 1.0f, 0.0f, 1.0f, 0.0f, 0.0f } },
          { 32767, 32767, -32768, 24575, -24576 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeadlessProcessor processor;
        prepare (processor, (int) c.take.size());
        record (processor, c.take);

        // The stream rate is 1000 because prepare defaults to lowRate.
        EXPECT_EQ (checkedSamplesOf (encodeRecordingAsFlacJson (processor), 1000, (int) c.expected.size()), c.expected);
    }
}

TEST_F (RecordingExport, LongStereoTakeSurvivesExactlyAsFlacLevelFiveFrames)
{
    // Several FLAC frames, fed in the host's blocks, with distinct values all over the range.
    constexpr int numFrames = 10000, blockSize = 500;

    HeadlessProcessor processor;
    prepare (processor, 2);
    processor.startRecording();

    std::vector<float> expectedMix;

    // Twenty blocks of 500 frames, so the take is built across many feed calls.
    for (int start = 0; start < numFrames; start += blockSize)
    {
        juce::AudioBuffer<float> block (2, blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (double) (start + i);
            const auto left  = (float) (0.9 * std::sin (t * 0.0123) + 0.3 * std::sin (t * 0.71));
            const auto right = (float) (0.8 * std::cos (t * 0.0031) - 0.4 * std::sin (t * 1.3));
            block.setSample (0, i, left);
            block.setSample (1, i, right);
            // The expected values are the writer values of this float mean.
            expectedMix.push_back ((left + right) / 2.0f);
        }

        feed (processor, block);
    }

    processor.stopRecording();

    const auto answer = encodeRecordingAsFlacJson (processor);
    const auto samples = checkedSamplesOf (answer, 1000, numFrames);
    EXPECT_EQ (samples, writerValuesOf (expectedMix));

    // The flac tool links the same library: at level 5 it must make the very same frames.
    const auto stream = flacStreamOf (answer);
    // Made from the decoded samples, so equal audio frames show the export encoded exactly those
    // values at level 5.
    const auto reference = encodeWithTool (samples, 1000, 5);
    // ASSERT so that neither optional is dereferenced when empty.
    ASSERT_TRUE (stream.has_value() && reference.has_value());
    EXPECT_TRUE (audioFramesOf (*stream) == audioFramesOf (*reference));
}

TEST_F (RecordingExport, StreamCarriesTheWholeRateOrTheEncoderRefusesIt)
{
    struct Case { double rate; juce::int64 streamRate; };   // streamRate 0: refused

    const Case cases[] =
    {
        { 44100.5, 44100 }, { 88200.0, 88200 }, { 96000.0, 96000 }, { 176400.0, 176400 },
        { 192000.0, 192000 }, { 352800.0, 352800 }, { 384000.0, 384000 }, { 655350.0, 655350 },
        { 100001.0, 0 }, { 705600.0, 0 }, { 768000.0, 0 },
    };

    const Channels take { { 0.5f, -0.25f, 0.1f, 0.0f }, { 0.1f, 0.25f, -0.9f, 0.0f } };
    // Each value is writerValue of the channel mean: (0.1 - 0.9) / 2 = -0.4 gives about
    // -858993459, which the shift floors to -13108.
    const std::vector<int16_t> expected { 9830, 0, -13108, 0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        HeadlessProcessor processor;
        prepare (processor, 2, c.rate);
        record (processor, take);

        const auto answer = encodeRecordingAsFlacJson (processor);

        // Refused rates still give a JSON answer, with empty data. 44100.5 is stored as 44100, and
        // 655350 is the highest rate accepted here.
        if (c.streamRate == 0)
            EXPECT_EQ (answer, refusedAnswer);
        else
            EXPECT_EQ (checkedSamplesOf (answer, c.streamRate, (int) expected.size()), expected);
    }
}

TEST_F (RecordingExport, FollowsTheTakeWithoutDisturbingIt)
{
    HeadlessProcessor processor;
    prepare (processor, 2);
    processor.startRecording();
    feed (processor, makeRampBlock (2, 300, 0));

    // Exported mid-take: it must hold the 300 frames recorded so far and leave recording running.
    const auto during = encodeRecordingAsFlacJson (processor);

    EXPECT_TRUE (processor.isRecording.load());
    feed (processor, makeRampBlock (2, 200, 300));
    // 300 + 200 = 500 shows that the feed after the export went on adding to the same take.
    EXPECT_EQ (processor.recordedSamples.load(), 500);

    processor.stopRecording();
    const auto takeBefore = processor.getRecordedSamplesInterleaved();
    const auto afterStop = encodeRecordingAsFlacJson (processor);

    // A second export of the stopped take gives identical text, and neither export changed the
    // samples or their count.
    EXPECT_EQ (encodeRecordingAsFlacJson (processor), afterStop);
    EXPECT_EQ (processor.getRecordedSamplesInterleaved(), takeBefore);
    EXPECT_EQ (processor.recordedSamples.load(), 500);

    std::vector<float> mix;

    for (int i = 0; i < 500; ++i)
        mix.push_back ((rampValue (0, i) + rampValue (1, i)) / 2.0f);

    const auto expected = writerValuesOf (mix);
    // The mid-take answer holds exactly the first 300 frames of the final mix.
    EXPECT_EQ (checkedSamplesOf (during, 1000, 300), std::vector<int16_t> (expected.begin(), expected.begin() + 300));
    EXPECT_EQ (checkedSamplesOf (afterStop, 1000, 500), expected);
}

TEST_F (RecordingExport, FailedAllocationGivesEmptyTextAndLeavesTheTakeAlone)
{
    // Each stage's allocation fails in turn; the answer must be empty text, with the take and its
    // lock untouched.
    for (auto failing : { Stage::copy, Stage::encoding, Stage::text })
    {
        SCOPED_TRACE ((int) failing);
        HeadlessProcessor processor;
        prepare (processor, 2);
        processor.startRecording();
        feed (processor, makeRampBlock (2, 256, 0));

        // Taken before the hook is set: the answer for these 256 frames, to compare with after
        // recovery.
        const auto expectedAnswer = encodeRecordingAsFlacJson (processor);
        const auto takeBefore = processor.getRecordedSamplesInterleaved();

        auto reached = false;
        RecordingExportSeams::beforeAllocation = [&] (Stage stage)
        {
            if (stage == failing)
            {
                reached = true;
                throw std::bad_alloc();
            }
        };

        EXPECT_EQ (encodeRecordingAsFlacJson (processor), juce::String());
        EXPECT_TRUE (reached);

        RecordingExportSeams::beforeAllocation = nullptr;

        // The lock must be released on the exception path; lockIsFree probes it from another
        // thread.
        EXPECT_TRUE (lockIsFree (processor.recordingLock));
        EXPECT_TRUE (processor.isRecording.load());
        EXPECT_EQ (processor.getRecordedSamplesInterleaved(), takeBefore);

        feed (processor, makeRampBlock (2, 64, 256));
        // 256 + 64 = 320: recording carried on after the failed export.
        EXPECT_EQ (processor.recordedSamples.load(), 320);

        processor.clearRecording();
        feed (processor, makeRampBlock (2, 256, 0));
        // Re-recording the same 256 frames after clearing gives the earlier answer, so the failure
        // left nothing that reaches later exports.
        EXPECT_EQ (encodeRecordingAsFlacJson (processor), expectedAnswer);
    }
}

namespace
{
/** A take with tones, a click train and a sample beyond full scale, fed in odd-sized blocks. */
juce::String answerForFixedTake (int channels)
{
    HeadlessProcessor p;

    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        p.setBusesLayout (mono);
    }

    p.prepareToPlay (1000.0, 512);
    p.startRecording();

    // Twenty blocks of 997 frames, 19940 in all, so block edges fall at uneven places; each value
    // depends only on the frame index n and the channel.
    for (int b = 0; b < 20; ++b)
    {
        juce::AudioBuffer<float> block (channels, 997);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 997; ++i)
            {
                const auto n = b * 997 + i;
                // A sine whose frequency doubles on channel 1, a 0.2 click every seventh frame,
                // and on channel 1 a drop of 2.0 every thousandth frame.
                block.setSample (c, i, (float) (0.9 * std::sin (0.01 * n * (c + 1)) + (n % 7 == 0 ? 0.2 : 0.0)
                                                - (c == 1 && n % 1000 == 0 ? 2.0 : 0.0)));
            }

        feed (p, block);
    }

    return encodeRecordingAsFlacJson (p);
}
} // namespace

// The answers for a fixed take, pinned as the export gives them: however the export
// copies, mixes and encodes the take inside, its text stays the same, byte for byte.
TEST_F (RecordingExport, AnswersStayByteForByteWhatTheyWere)
{
    struct Case { int channels; int length; juce::int64 hash; };

    // The answer's length in characters and its 64-bit hash for a two-channel and a one-channel
    // take; the hash catches changes that keep the length.
    for (auto c : { Case { 2, 39547, -5428042577467252648LL }, Case { 1, 22247, -5917705533431529551LL } })
    {
        const auto answer = answerForFixedTake (c.channels);
        EXPECT_EQ (answer.length(), c.length) << c.channels;
        EXPECT_EQ (answer.hashCode64(), c.hash) << c.channels;
    }
}

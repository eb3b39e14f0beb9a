#include "RecordingExport.h"

#include "Base64TextStream.h"
#include "ParallelFlacEncoder.h"

#include <optional>

namespace RecordingExportSeams
{
    std::function<void (Stage)> beforeAllocation;
}

static void aboutToAllocate (RecordingExportSeams::Stage stage)
{
    if (RecordingExportSeams::beforeAllocation != nullptr)
        RecordingExportSeams::beforeAllocation (stage);
}

/** The first numFrames frames of a turn of the take as one channel, ready for the
    encoder: a single channel as it is, more channels mixed into `mono` (the sum of the
    channels in their order, divided by their number).
*/
static const float* const* mixDown (const juce::AudioBuffer<float>& turn, int numFrames, juce::AudioBuffer<float>& mono)
{
    const auto numChannels = turn.getNumChannels();

    if (numChannels == 1)
        return turn.getArrayOfReadPointers();

    const auto divisor = (float) numChannels;
    auto* destination = mono.getWritePointer (0);

    if (numChannels == 2)
    {
        const auto* left  = turn.getReadPointer (0);
        const auto* right = turn.getReadPointer (1);

        for (int i = 0; i < numFrames; ++i)
            destination[i] = (0.0f + left[i] + right[i]) / divisor;
    }
    else
    {
        for (int i = 0; i < numFrames; ++i)
        {
            auto sum = 0.0f;

            for (int channel = 0; channel < numChannels; ++channel)
                sum += turn.getReadPointer (channel)[i];

            destination[i] = sum / divisor;
        }
    }

    return mono.getArrayOfReadPointers();
}

/** Room for the FLAC stream of numFrames mono 16-bit frames: the samples as they are,
    which is what the encoder falls back to for a frame it cannot compress, with some
    over for frame headers and metadata. The text grows should the stream need more.
*/
static size_t expectedFlacBytes (int numFrames)
{
    return 2 * (size_t) numFrames + (size_t) numFrames / 128 + 4096;
}

/** The answer for the take: mixed to mono, encoded as 16-bit FLAC as the take is read,
    and written as base64 straight into the answer text as the encoder delivers it.

    The take is copied in short turns of the lock into a small staging buffer; each
    turn is mixed down and handed to the encoder with the lock released, so that a
    waiting block gets the lock between two turns and never waits for more than one.
    The encoder works on the turns already handed over on its own threads meanwhile.

    Nothing (an empty optional) when there is nothing to copy, when the take was
    discarded between two turns, when the export was cancelled, or when the text
    could not grow; the answer with empty data when the encoder refuses the settings.
*/
static std::optional<juce::String> encodeTake (WebViewPluginAudioProcessor& processor, const std::atomic<bool>& cancelled)
{
    using RecordingExportSeams::Stage;
    static constexpr char prefix[] = "{\"data\":\"";
    static constexpr char suffix[] = "\",\"mimeType\":\"audio/flac\"}";
    constexpr int framesPerTurn = 4096;

    int numChannels = 0, numFrames = 0;
    juce::uint32 takeNumber = 0;
    double sampleRate = 0.0;

    {
        const juce::ScopedLock lock (processor.recordingLock);
        numChannels = processor.recordingBuffer.getNumChannels();
        numFrames = processor.recordedSamples.load();
        takeNumber = processor.takeNumber;
        sampleRate = processor.currentSampleRate;
    }

    if (numChannels == 0 || numFrames == 0)
        return std::nullopt;

    aboutToAllocate (Stage::copy);
    const auto turnLength = juce::jmin (framesPerTurn, numFrames);
    juce::AudioBuffer<float> staging (numChannels, turnLength), mono (1, turnLength);
    staging.clear();    // its memory is made ready here, not during the first turn of the lock

    aboutToAllocate (Stage::text);
    juce::String answer;
    Base64TextStream stream (answer, prefix, suffix, expectedFlacBytes (numFrames));

    aboutToAllocate (Stage::encoding);
    const juce::SharedResourcePointer<EncoderThreads> threads;
    ParallelFlacEncoder encoder (stream, sampleRate, *threads);

    if (! encoder.isOk())
        return juce::String (prefix) + suffix;

    for (int start = 0; start < numFrames; start += framesPerTurn)
    {
        const auto framesThisTurn = juce::jmin (framesPerTurn, numFrames - start);

        if (cancelled.load())
            return std::nullopt;

        {
            const juce::ScopedLock lock (processor.recordingLock);

            if (processor.takeNumber != takeNumber)
                return std::nullopt;

            for (int channel = 0; channel < numChannels; ++channel)
                staging.copyFrom (channel, 0, processor.recordingBuffer, channel, start, framesThisTurn);
        }

        if (! encoder.write (mixDown (staging, framesThisTurn, mono)[0], framesThisTurn))
            return std::nullopt;
    }

    if (! encoder.finish())     // writes the last frames, rewrites the header and completes the text
        return std::nullopt;

    return answer;
}

static juce::String exportTake (WebViewPluginAudioProcessor& processor, const std::atomic<bool>& cancelled)
{
    if (! (processor.getRecordingLengthSeconds() > 0.0))
        return {};

    return encodeTake (processor, cancelled).value_or (juce::String());
}

juce::String encodeRecordingAsFlacJson (WebViewPluginAudioProcessor& processor)
{
    const std::atomic<bool> neverCancelled { false };
    return encodeRecordingAsFlacJson (processor, neverCancelled);
}

juce::String encodeRecordingAsFlacJson (WebViewPluginAudioProcessor& processor, const std::atomic<bool>& cancelled)
{
    try
    {
        return exportTake (processor, cancelled);
    }
    catch (const std::bad_alloc&)
    {
        // The lock was released on the way out and the take is untouched; the page
        // gets nothing rather than part of a text.
        return {};
    }
}

#include "RecordingExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <optional>
#include <string>

namespace RecordingExportSeams
{
    std::function<void (Stage)> beforeAllocation;
}

static void aboutToAllocate (RecordingExportSeams::Stage stage)
{
    if (RecordingExportSeams::beforeAllocation != nullptr)
        RecordingExportSeams::beforeAllocation (stage);
}

/** Mixes frames [start, start + numFrames) of the take into one channel: the sum of
    the channels in their order, divided by their number; one channel is copied as it is.
*/
static void mixDown (const juce::AudioBuffer<float>& take, int start, int numFrames, float* destination)
{
    const auto numChannels = take.getNumChannels();

    if (numChannels == 1)
    {
        juce::FloatVectorOperations::copy (destination, take.getReadPointer (0, start), numFrames);
        return;
    }

    const auto divisor = (float) numChannels;

    if (numChannels == 2)
    {
        const auto* left  = take.getReadPointer (0, start);
        const auto* right = take.getReadPointer (1, start);

        for (int i = 0; i < numFrames; ++i)
            destination[i] = (0.0f + left[i] + right[i]) / divisor;

        return;
    }

    for (int i = 0; i < numFrames; ++i)
    {
        auto sum = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
            sum += take.getReadPointer (channel)[start + i];

        destination[i] = sum / divisor;
    }
}

/** The take as a finished mono 16-bit FLAC stream, made as the take is read. The take
    is copied in short turns of the lock into a small staging buffer; each turn is mixed
    down and handed to the encoder with the lock released, so that a waiting block gets
    the lock between two turns and never waits for more than one.

    Nothing (an empty optional) when there is nothing to copy, or when the take was
    discarded between two turns; an empty block when the encoder refuses the settings.
*/
static std::optional<juce::MemoryBlock> encodeTake (WebViewPluginAudioProcessor& processor)
{
    using RecordingExportSeams::Stage;
    constexpr int framesPerTurn = 4096;

    int numChannels = 0, numFrames = 0;
    juce::uint32 takeNumber = 0;

    {
        const juce::ScopedLock lock (processor.recordingLock);
        numChannels = processor.recordingBuffer.getNumChannels();
        numFrames = processor.recordedSamples.load();
        takeNumber = processor.takeNumber;
    }

    if (numChannels == 0 || numFrames == 0)
        return std::nullopt;

    aboutToAllocate (Stage::copy);
    const auto turnLength = juce::jmin (framesPerTurn, numFrames);
    juce::AudioBuffer<float> staging (numChannels, turnLength), mono (1, turnLength);

    aboutToAllocate (Stage::encoding);
    juce::FlacAudioFormat flac;
    juce::MemoryBlock bytes;
    auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);

    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), processor.currentSampleRate,
                                                                           1, 16, juce::StringPairArray(), 5));
    if (writer == nullptr)
        return juce::MemoryBlock();

    stream.release();   // the writer owns it now

    for (int start = 0; start < numFrames; start += framesPerTurn)
    {
        const auto framesThisTurn = juce::jmin (framesPerTurn, numFrames - start);

        {
            const juce::ScopedLock lock (processor.recordingLock);

            if (processor.takeNumber != takeNumber)
                return std::nullopt;

            for (int channel = 0; channel < numChannels; ++channel)
                staging.copyFrom (channel, 0, processor.recordingBuffer, channel, start, framesThisTurn);
        }

        mixDown (staging, 0, framesThisTurn, mono.getWritePointer (0));
        writer->writeFromFloatArrays (mono.getArrayOfReadPointers(), 1, framesThisTurn);
    }

    writer.reset();     // finishes the stream and flushes it into the block
    return bytes;
}

/** Standard base64 of the bytes, between the two fixed parts of the answer. */
static juce::String makeAnswer (const juce::MemoryBlock& flac)
{
    using RecordingExportSeams::Stage;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char prefix[] = "{\"data\":\"";
    static constexpr char suffix[] = "\",\"mimeType\":\"audio/flac\"}";

    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());
    const auto size = flac.getSize();

    aboutToAllocate (Stage::text);
    const auto prefixLength = sizeof (prefix) - 1, suffixLength = sizeof (suffix) - 1;
    std::string text (prefixLength + 4 * ((size + 2) / 3) + suffixLength, '=');

    auto* out = text.data();
    out = std::copy (prefix, prefix + prefixLength, out);

    size_t i = 0;

    for (; i + 3 <= size; i += 3)
    {
        const auto group = (juce::uint32) bytes[i] << 16 | (juce::uint32) bytes[i + 1] << 8 | bytes[i + 2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }

    if (const auto left = size - i; left > 0)
    {
        const auto group = (juce::uint32) bytes[i] << 16 | (left > 1 ? (juce::uint32) bytes[i + 1] << 8 : 0u);
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];

        if (left > 1)
            *out = alphabet[(group >> 6) & 63];

        out += 2;       // the rest of the group stays "="
    }

    std::copy (suffix, suffix + suffixLength, out);
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

static juce::String exportTake (WebViewPluginAudioProcessor& processor)
{
    if (! (processor.getRecordingLengthSeconds() > 0.0))
        return {};

    const auto flac = encodeTake (processor);

    if (! flac.has_value())
        return {};

    return makeAnswer (*flac);
}

juce::String encodeRecordingAsFlacJson (WebViewPluginAudioProcessor& processor)
{
    try
    {
        return exportTake (processor);
    }
    catch (const std::bad_alloc&)
    {
        // The lock was released on the way out and the take is untouched; the page
        // gets nothing rather than part of a text.
        return {};
    }
}

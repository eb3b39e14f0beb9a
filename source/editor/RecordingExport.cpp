#include "RecordingExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace RecordingExportSeams
{
    std::function<void (Stage)> beforeAllocation;
}

static void aboutToAllocate (RecordingExportSeams::Stage stage)
{
    if (RecordingExportSeams::beforeAllocation != nullptr)
        RecordingExportSeams::beforeAllocation (stage);
}

/** The finished FLAC stream of one channel of samples, or an empty block when the
    encoder refuses the settings.
*/
static juce::MemoryBlock encodeMonoFlac (const float* samples, int numSamples, double sampleRate)
{
    juce::FlacAudioFormat flac;
    juce::MemoryBlock bytes;
    auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);

    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), sampleRate, 1, 16,
                                                                           juce::StringPairArray(), 5));
    if (writer == nullptr)
        return {};

    stream.release();   // the writer owns it now

    const float* channels[] = { samples };
    writer->writeFromFloatArrays (channels, 1, numSamples);
    writer.reset();     // finishes the stream and flushes it into the block

    return bytes;
}

static juce::String exportTake (WebViewPluginAudioProcessor& processor)
{
    using RecordingExportSeams::Stage;

    if (! (processor.getRecordingLengthSeconds() > 0.0))
        return {};

    std::vector<float> interleaved;
    int numChannels = 0;

    {
        const juce::ScopedLock lock (processor.recordingLock);
        numChannels = processor.recordingBuffer.getNumChannels();
        aboutToAllocate (Stage::copy);
        interleaved = processor.getRecordedSamplesInterleaved();
    }

    if (interleaved.empty() || numChannels == 0)
        return {};

    const auto numFrames = (int) (interleaved.size() / (size_t) numChannels);

    aboutToAllocate (Stage::channelBuffer);
    juce::AudioBuffer<float> channels (numChannels, numFrames);

    for (int j = 0; j < numChannels; ++j)
    {
        auto* dest = channels.getWritePointer (j);

        for (int i = 0; i < numFrames; ++i)
            dest[i] = interleaved[(size_t) i * (size_t) numChannels + (size_t) j];
    }

    if (numChannels > 1)
    {
        aboutToAllocate (Stage::monoBuffer);
        juce::AudioBuffer<float> mono (1, numFrames);
        auto* dest = mono.getWritePointer (0);

        for (int i = 0; i < numFrames; ++i)
        {
            auto sum = 0.0f;

            for (int j = 0; j < numChannels; ++j)
                sum += channels.getSample (j, i);

            dest[i] = sum / (float) numChannels;
        }

        channels = std::move (mono);
    }

    aboutToAllocate (Stage::encoding);
    const auto flacBytes = encodeMonoFlac (channels.getReadPointer (0), numFrames, processor.currentSampleRate);

    aboutToAllocate (Stage::text);
    return "{\"data\":\"" + juce::Base64::toBase64 (flacBytes.getData(), flacBytes.getSize())
         + "\",\"mimeType\":\"audio/flac\"}";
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

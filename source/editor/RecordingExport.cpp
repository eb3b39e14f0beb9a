#include "RecordingExport.h"

#include "Base64TextStream.h"
#include "ParallelFlacEncoder.h"
#include "TakeReader.h"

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

    TakeReader take (processor);

    if (take.getNumFrames() == 0)
        return std::nullopt;

    aboutToAllocate (Stage::copy);
    take.prepare();

    aboutToAllocate (Stage::text);
    juce::String answer;
    Base64TextStream stream (answer, prefix, suffix, expectedFlacBytes (take.getNumFrames()));

    aboutToAllocate (Stage::encoding);
    const juce::SharedResourcePointer<EncoderThreads> threads;
    ParallelFlacEncoder encoder (stream, take.getSampleRate(), *threads);

    if (! encoder.isOk())
        return juce::String (prefix) + suffix;

    int numFrames = 0;

    while (const auto* turn = take.readNextTurn (numFrames))
        if (cancelled.load() || ! encoder.write (turn, numFrames))
            return std::nullopt;

    // Finishing writes the last frames, rewrites the header and completes the text.
    if (take.takeChanged() || ! encoder.finish())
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

#pragma once

#include <processor/WebViewPluginAudioProcessor.h>

#include <atomic>
#include <functional>

/** The current take as the page receives it: mixed down to one channel, encoded as
    16-bit FLAC at the processor's rate, in the JSON text
    {"data":"<base64 of the FLAC stream>","mimeType":"audio/flac"}.

    Gives the empty text when there is nothing to export (also when the take is
    discarded while it is being copied, or when the memory for the export cannot be
    had), and {"data":"","mimeType":"audio/flac"} when the encoder refuses the sample
    rate. Reads the take; changes nothing of it.

    The take is copied in short turns of the recording lock, so that the audio thread
    never waits for more than one turn, and mixed down, encoded and written into the
    answer as it is copied. The encoding runs on the shared EncoderThreads; the call
    returns when the answer is complete.
*/
juce::String encodeRecordingAsFlacJson (WebViewPluginAudioProcessor& processor);

/** The same, given up with the empty text soon after `cancelled` becomes true (it is
    looked at between two turns of the copy).
*/
juce::String encodeRecordingAsFlacJson (WebViewPluginAudioProcessor& processor, const std::atomic<bool>& cancelled);

namespace RecordingExportSeams
{
    /** The stages at which the export asks for memory: the buffers for the turns of the
        copy, the answer text, and the FLAC encoder.
    */
    enum class Stage { copy, encoding, text };

    /** Called before each stage's allocation; a test may throw std::bad_alloc from it. */
    extern std::function<void (Stage)> beforeAllocation;
}

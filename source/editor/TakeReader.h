#pragma once

#include <processor/WebViewPluginAudioProcessor.h>

/** The take as the export reads it: in turns of a few thousand frames, each copied
    under the recording lock into a small staging buffer and mixed down to one
    channel once the lock is released, so that a block waiting for the lock waits for
    one turn at most, and the whole take is never copied at once.

    The reader follows one take: once a start, a clear or a set-up has discarded it,
    no more turns are read.
*/
class TakeReader
{
public:
    /** Frames copied in one turn of the lock. */
    static constexpr int framesPerTurn = 4096;

    /** Reads the take's shape (channels, length, rate) under the lock. */
    explicit TakeReader (WebViewPluginAudioProcessor& processor);

    /** Frames in the take when the reader started; 0 when there is nothing to read. */
    int getNumFrames() const noexcept       { return numFrames; }

    /** The processor's rate when the reader started. */
    double getSampleRate() const noexcept   { return sampleRate; }

    /** Makes the staging memory ready, so that no page fault happens under the lock.
        Throws std::bad_alloc when it cannot be had.
    */
    void prepare();

    /** Copies and mixes the next turn; gives its samples (valid until the next call)
        and their number. Gives nullptr once the take is read, or when it has been
        discarded since the reader started.
    */
    const float* readNextTurn (int& numFramesRead);

    /** True once a turn found the take discarded since the reader started. */
    bool takeChanged() const noexcept       { return changed; }

private:
    WebViewPluginAudioProcessor& processor;
    int numChannels = 0, numFrames = 0, position = 0;
    juce::uint32 takeNumber = 0;
    double sampleRate = 0.0;
    bool changed = false;

    juce::AudioBuffer<float> staging, mono;

    JUCE_DECLARE_NON_COPYABLE (TakeReader)
};

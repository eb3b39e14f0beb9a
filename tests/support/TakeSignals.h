#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vorlune::test
{

/** The two takes the export is measured with: speech-like phrases of tones with
    pauses between them, which the encoder predicts well (a full take's answer is
    about a seventh of the samples' size), and the same under a hiss that it cannot
    predict (about a third).
*/
enum class TakeKind { tones, noisy };

/** Fills a block of a take with the kind's signal, from frame `start` of the take on;
    each channel is a little different. `noise` carries the hiss's generator state
    from block to block.
*/
inline void fillTakeBlock (juce::AudioBuffer<float>& block, TakeKind kind, double sampleRate, juce::int64 start,
                           juce::uint32& noise)
{
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto hissLevel = kind == TakeKind::noisy ? 0.00013 : 0.0;

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto* samples = block.getWritePointer (c);

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto t = (double) (start + i) / sampleRate;
            const auto envelope = std::max (0.0, std::sin (twoPi * 0.35 * t));    // phrases and pauses
            const auto tone = 0.1 * std::sin (twoPi * (180.0 + 40.0 * c) * t + 3.0 * std::sin (twoPi * 0.3 * t))
                            + 0.05 * std::sin (twoPi * 1250.0 * t);
            noise = noise * 1664525u + 1013904223u;
            const auto hiss = ((double) (noise >> 8) / (double) (1u << 24) - 0.5) * 2.0 * hissLevel;
            samples[i] = (float) (envelope * tone + hiss);
        }
    }
}

/** Records a take of the kind into the processor: a new take, fed block by block
    until the next block would not fit, then stopped. Gives the frames recorded.
*/
template <typename Processor>
int recordTake (Processor& processor, TakeKind kind, int blockSize = 4410)
{
    processor.startRecording();

    juce::AudioBuffer<float> block (processor.recordingBuffer.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    juce::uint32 noise = 1u;
    juce::int64 position = 0;

    while (processor.recordedSamples.load() + blockSize <= processor.maxRecordingSamples)
    {
        fillTakeBlock (block, kind, processor.currentSampleRate, position, noise);
        processor.processBlock (block, midi);
        position += blockSize;
    }

    processor.stopRecording();
    return processor.recordedSamples.load();
}

} // namespace vorlune::test

#pragma once

#include <processor/WebViewPluginAudioProcessor.h>

#include <cmath>
#include <vector>

namespace vorlune::test
{

/** The processor without an editor, for tests of the recorder alone. */
struct HeadlessProcessor : public WebViewPluginAudioProcessor
{
    juce::AudioProcessorEditor* createEditor() override  { return nullptr; }
    bool hasEditor() const override                      { return false; }
};

/** A block of the given shape whose samples all hold one value. */
inline juce::AudioBuffer<float> makeBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> block (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.setSample (c, i, value);

    return block;
}

/** A value unique to a channel and a position (below 100000). */
inline float rampValue (int channel, int position)
{
    return (float) ((channel + 1) * 100000 + position) / 1.0e6f;
}

/** A block whose sample i of channel c is rampValue (c, start + i): every channel
    and position of a take can be told apart from every other.
*/
inline juce::AudioBuffer<float> makeRampBlock (int channels, int samples, int start)
{
    juce::AudioBuffer<float> block (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.setSample (c, i, rampValue (c, start + i));

    return block;
}

inline void feed (WebViewPluginAudioProcessor& processor, juce::AudioBuffer<float> block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

} // namespace vorlune::test

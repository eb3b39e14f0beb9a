#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The largest magnitude among the samples of all of a block's channels; 0 for a block
    without samples or channels.

    A sample that is not a number never counts: it compares false against the peak so
    far and leaves it as it is. Safe for the audio thread: no allocation, no waiting.
*/
float findBlockPeak (const juce::AudioBuffer<float>& block) noexcept;

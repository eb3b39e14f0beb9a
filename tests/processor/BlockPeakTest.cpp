#include <processor/BlockPeak.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** Samples that differ at every position, of both signs, all below 0.5 in magnitude. */
juce::AudioBuffer<float> quietBlock (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (c, i, (float) (0.45 * std::sin (0.37 * (i + 101 * c))));

    return block;
}

float expectedPeakOf (const juce::AudioBuffer<float>& block)
{
    auto peak = 0.0f;

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (! std::isnan (block.getSample (c, i)))
                peak = std::max (peak, std::abs (block.getSample (c, i)));

    return peak;
}
} // namespace

// Every position of blocks up to 70 samples (whole groups of lanes and the samples
// after them), in the first and the last channel: the loudest sample is found
// wherever it is, and a sample that is not a number there changes nothing.
TEST (BlockPeak, FindsTheLoudestSampleAnywhereAndPassesOverNaN)
{
    const float specials[] = { -0.9f, 0.9f, std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity() };

    for (int numChannels : { 1, 2, 3 })
        for (int numSamples = 1; numSamples <= 70; ++numSamples)
            for (int channel : { 0, numChannels - 1 })
                for (int position = 0; position < numSamples; ++position)
                    for (auto special : specials)
                    {
                        auto block = quietBlock (numChannels, numSamples);
                        block.setSample (channel, position, special);

                        SCOPED_TRACE (juce::String (numChannels) + " x " + juce::String (numSamples) + ", "
                                      + juce::String (special) + " at " + juce::String (channel) + "/" + juce::String (position));
                        ASSERT_EQ (findBlockPeak (block), expectedPeakOf (block));
                    }
}

TEST (BlockPeak, NothingToMeasureGivesZero)
{
    juce::AudioBuffer<float> noChannels, noSamples (2, 0), allNaN (2, 33), silence (2, 33);
    silence.clear();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 33; ++i)
            allNaN.setSample (c, i, std::numeric_limits<float>::quiet_NaN());

    for (const auto* block : { &noChannels, &noSamples, &allNaN, &silence })
        EXPECT_EQ (findBlockPeak (*block), 0.0f);

    // Negative zero counts as silence, not as a negative peak.
    silence.setSample (1, 5, -0.0f);
    EXPECT_FALSE (std::signbit (findBlockPeak (silence)));
}

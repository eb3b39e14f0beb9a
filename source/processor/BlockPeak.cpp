#include "BlockPeak.h"

#include <cmath>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

#if defined (__FAST_MATH__) || defined (_M_FP_FAST) || (defined (__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
 #error "The peak passes over samples that are not numbers by comparing them: build without fast or finite-only math"
#endif

/** One lane: the sample's magnitude when it is greater than the lane, else the lane,
    which also keeps the lane when the sample is not a number.
*/
static inline float largerMagnitude (float sample, float lane) noexcept
{
    const auto magnitude = std::abs (sample);
    return magnitude > lane ? magnitude : lane;
}

#if JUCE_USE_SSE_INTRINSICS

float findBlockPeak (const juce::AudioBuffer<float>& block) noexcept
{
    // maxps (x, lane) gives lane when either is not a number, as largerMagnitude does.
    // Four registers of four lanes keep four independent chains of comparisons.
    const auto magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
    auto rest = 0.0f;
    const auto numSamples = block.getNumSamples();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);
        int i = 0;

        for (; i + 16 <= numSamples; i += 16)
        {
            a = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i),      magnitudeMask), a);
            b = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 4),  magnitudeMask), b);
            c = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 8),  magnitudeMask), c);
            d = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 12), magnitudeMask), d);
        }

        for (; i < numSamples; ++i)
            rest = largerMagnitude (samples[i], rest);
    }

    // No lane holds a value that is not a number, so the order of combining is free.
    auto lanes = _mm_max_ps (_mm_max_ps (a, b), _mm_max_ps (c, d));
    lanes = _mm_max_ps (lanes, _mm_movehl_ps (lanes, lanes));
    lanes = _mm_max_ss (lanes, _mm_shuffle_ps (lanes, lanes, 1));

    const auto peak = _mm_cvtss_f32 (lanes);
    return rest > peak ? rest : peak;
}

#else

float findBlockPeak (const juce::AudioBuffer<float>& block) noexcept
{
    constexpr int numLanes = 8;
    float lanes[numLanes] = {};
    const auto numSamples = block.getNumSamples();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);
        int i = 0;

        for (; i + numLanes <= numSamples; i += numLanes)
            for (int lane = 0; lane < numLanes; ++lane)
                lanes[lane] = largerMagnitude (samples[i + lane], lanes[lane]);

        for (; i < numSamples; ++i)
            lanes[0] = largerMagnitude (samples[i], lanes[0]);
    }

    auto peak = 0.0f;

    for (auto lane : lanes)
        peak = lane > peak ? lane : peak;

    return peak;
}

#endif

#include "TakeReader.h"

/** The first numFrames frames of a turn of the take as one channel, ready for the
    encoder: a single channel as it is, more channels mixed into `mono` (the sum of the
    channels in their order, divided by their number).
*/
static const float* mixDown (const juce::AudioBuffer<float>& turn, int numFrames, juce::AudioBuffer<float>& mono)
{
    const auto numChannels = turn.getNumChannels();

    if (numChannels == 1)
        return turn.getReadPointer (0);

    const auto divisor = (float) numChannels;
    auto* destination = mono.getWritePointer (0);

    if (numChannels == 2)
    {
        const auto* left  = turn.getReadPointer (0);
        const auto* right = turn.getReadPointer (1);

        for (int i = 0; i < numFrames; ++i)
            destination[i] = (0.0f + left[i] + right[i]) / divisor;
    }
    else
    {
        for (int i = 0; i < numFrames; ++i)
        {
            auto sum = 0.0f;

            for (int channel = 0; channel < numChannels; ++channel)
                sum += turn.getReadPointer (channel)[i];

            destination[i] = sum / divisor;
        }
    }

    return destination;
}

TakeReader::TakeReader (WebViewPluginAudioProcessor& processorToRead)
    : processor (processorToRead)
{
    const juce::ScopedLock lock (processor.recordingLock);
    numChannels = processor.recordingBuffer.getNumChannels();
    numFrames = numChannels > 0 ? processor.recordedSamples.load() : 0;
    takeNumber = processor.takeNumber;
    sampleRate = processor.currentSampleRate;
}

void TakeReader::prepare()
{
    const auto turnLength = juce::jmin (framesPerTurn, numFrames);
    staging.setSize (numChannels, turnLength);
    mono.setSize (numChannels > 1 ? 1 : 0, turnLength);
    staging.clear();     // its memory made ready here, not during the first turn of the lock
}

const float* TakeReader::readNextTurn (int& numFramesRead)
{
    numFramesRead = 0;

    if (changed || position >= numFrames)
        return nullptr;

    const auto framesThisTurn = juce::jmin (framesPerTurn, numFrames - position);

    {
        const juce::ScopedLock lock (processor.recordingLock);

        if (processor.takeNumber != takeNumber)
        {
            changed = true;
            return nullptr;
        }

        for (int channel = 0; channel < numChannels; ++channel)
            staging.copyFrom (channel, 0, processor.recordingBuffer, channel, position, framesThisTurn);
    }

    position += framesThisTurn;
    numFramesRead = framesThisTurn;
    return mixDown (staging, framesThisTurn, mono);
}

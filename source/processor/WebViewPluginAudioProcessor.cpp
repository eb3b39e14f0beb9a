#include "WebViewPluginAudioProcessor.h"

#include "BlockPeak.h"

#include <limits>
#include <new>

WebViewPluginAudioProcessor::WebViewPluginAudioProcessor()
    : AudioProcessor (makeInputBusLayout())
{
}

WebViewPluginAudioProcessor::~WebViewPluginAudioProcessor() = default;

juce::AudioProcessor::BusesProperties WebViewPluginAudioProcessor::makeInputBusLayout()
{
    return BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
const juce::String WebViewPluginAudioProcessor::getName() const     { return VORLUNE_PRODUCT_NAME; }
void WebViewPluginAudioProcessor::releaseResources()                {}
double WebViewPluginAudioProcessor::getTailLengthSeconds() const    { return 0.0; }
bool WebViewPluginAudioProcessor::acceptsMidi() const               { return false; }
bool WebViewPluginAudioProcessor::producesMidi() const              { return false; }

int WebViewPluginAudioProcessor::getNumPrograms()                                   { return 1; }
int WebViewPluginAudioProcessor::getCurrentProgram()                                { return 0; }
void WebViewPluginAudioProcessor::setCurrentProgram (int)                           {}
const juce::String WebViewPluginAudioProcessor::getProgramName (int)                { return {}; }
void WebViewPluginAudioProcessor::changeProgramName (int, const juce::String&)      {}

void WebViewPluginAudioProcessor::getStateInformation (juce::MemoryBlock&)          {}
void WebViewPluginAudioProcessor::setStateInformation (const void*, int)            {}

bool WebViewPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getChannelSet (true, 0);
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

//==============================================================================
void WebViewPluginAudioProcessor::sizeRecordingBuffer (int numChannels, int numSamples)
{
    recordingBuffer.setSize (numChannels, numSamples);
}

static int recordingLimitFor (double sampleRate)
{
    const auto samples = sampleRate * (double) WebViewPluginAudioProcessor::maxRecordingSeconds;

    // A rate that is not a number or not positive gives no room at all; a rate too
    // high for the count's range gets as much as the count can hold.
    if (! (samples > 0.0))
        return 0;

    return (int) juce::jmin (samples, (double) std::numeric_limits<int>::max());
}

void WebViewPluginAudioProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;

    const auto channels = juce::jmax (getTotalNumInputChannels(), 1);

    // The limit changes together with the buffer, so that a block never meets the
    // new limit with the old buffer.
    const juce::ScopedLock lock (recordingLock);
    maxRecordingSamples = recordingLimitFor (sampleRate);

    if (recordingBuffer.getNumChannels() != channels || recordingBuffer.getNumSamples() != maxRecordingSamples)
    {
        // The old take goes before the new memory is asked for: the two never need to
        // exist at once, and a failed request leaves no storage behind. An empty buffer
        // flagged clear gets its new storage zeroed by the allocator.
        recordingBuffer = juce::AudioBuffer<float>();
        recordingBuffer.clear();

        try
        {
            sizeRecordingBuffer (channels, maxRecordingSamples);

            // The allocator hands out zeroed pages only as they are first written; write
            // them all now, so that the audio thread never waits for the system to
            // supply the memory of a take.
            for (int channel = 0; channel < recordingBuffer.getNumChannels(); ++channel)
                juce::FloatVectorOperations::clear (recordingBuffer.getWritePointer (channel),
                                                    recordingBuffer.getNumSamples());
        }
        catch (const std::bad_alloc&)
        {
            // Without its memory the recording has no channels and no room, so no
            // block is written, a running recording ends at its next block, and the
            // take reads as empty until a later set-up gets its memory.
            recordingBuffer = juce::AudioBuffer<float>();
            maxRecordingSamples = 0;
        }
    }

    // The new take starts at position 0. Nothing is zeroed here: every block writes
    // all of the recording's channels over its stretch, so no position below the
    // count is read before a block has written it.
    recordedSamples = 0;
    ++takeNumber;
}

void WebViewPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isRecording.load())
        return;

    // The block is the host's: its peak is measured before the lock is taken.
    const auto peak = findBlockPeak (buffer);
    const auto numSamples = buffer.getNumSamples();

    const juce::ScopedLock lock (recordingLock);

    // Under the lock only this thread changes the count and the level; other threads
    // read them without the lock, so the stores publish with release ordering.
    const auto position = recordedSamples.load (std::memory_order_relaxed);

    recordingLevel.store (recordingLevel.load (std::memory_order_relaxed) * 0.7f + peak * 0.3f,
                          std::memory_order_release);

    if ((juce::int64) position + numSamples > maxRecordingSamples)
    {
        isRecording = false;
        return;
    }

    if (numSamples > 0)
    {
        // Channels the block carries are copied; the others are silent over this stretch.
        for (int channel = 0; channel < recordingBuffer.getNumChannels(); ++channel)
        {
            auto* destination = recordingBuffer.getWritePointer (channel, position);

            if (channel < buffer.getNumChannels())
                juce::FloatVectorOperations::copy (destination, buffer.getReadPointer (channel), numSamples);
            else
                juce::FloatVectorOperations::clear (destination, numSamples);
        }
    }

    recordedSamples.store (position + numSamples, std::memory_order_release);
}

//==============================================================================
void WebViewPluginAudioProcessor::startRecording()
{
    // Discarding the take is only a matter of the count (see prepareToPlay), so the
    // lock is held for a moment whatever the take's length.
    const juce::ScopedLock lock (recordingLock);
    recordedSamples = 0;
    ++takeNumber;
    isRecording = true;
}

void WebViewPluginAudioProcessor::stopRecording()
{
    isRecording = false;
    recordingLevel = 0.0f;
}

void WebViewPluginAudioProcessor::clearRecording()
{
    const juce::ScopedLock lock (recordingLock);
    recordedSamples = 0;
    ++takeNumber;
}

double WebViewPluginAudioProcessor::getRecordingLengthSeconds() const
{
    if (currentSampleRate > 0.0)
        return (double) recordedSamples.load() / currentSampleRate;

    return 0.0;
}

std::vector<float> WebViewPluginAudioProcessor::getRecordedSamplesInterleaved()
{
    const juce::ScopedLock lock (recordingLock);

    const auto frames = (size_t) recordedSamples.load();
    const auto channels = (size_t) recordingBuffer.getNumChannels();

    std::vector<float> result;
    result.reserve (frames * channels);

    const auto* const* source = recordingBuffer.getArrayOfReadPointers();

    for (size_t i = 0; i < frames; ++i)
        for (size_t j = 0; j < channels; ++j)
            result.push_back (source[j][i]);

    return result;
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

//==============================================================================
/**
    The plug-in's audio processor: one input bus, no output, and a recorder that
    captures the input into memory preallocated for a whole take.

    The recording state is shared with the editor's page bridge, which works on it
    directly from the message thread. The audio thread and the message thread meet
    only in these members: the buffer and every change of the count are guarded by
    recordingLock, the flag, the count and the level are atomics that may be read
    without it.

    The take is the first recordedSamples samples of each channel of recordingBuffer;
    what lies beyond the count is left over from earlier takes and never read. Every
    operation holds the lock for a time independent of the take's length, apart from
    the read-out, which copies it.

    The class leaves createEditor and hasEditor to WebViewPluginAudioProcessorWrapper.
*/
class WebViewPluginAudioProcessor : public juce::AudioProcessor
{
public:
    /** The longest take, in seconds. */
    static constexpr int maxRecordingSeconds = VORLUNE_MAX_RECORDING_SECONDS;

    WebViewPluginAudioProcessor();
    ~WebViewPluginAudioProcessor() override;

    /** One input bus "Input", stereo and enabled by default; no output bus. */
    static BusesProperties makeInputBusLayout();

    //==============================================================================
    const juce::String getName() const override;

    /** Sizes the recording for maxRecordingSeconds at this rate and empties it. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    /** Updates the level and appends the block while a recording runs. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Accepts a stereo or mono main input; nothing else of the layout matters. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Discards any earlier take and arms the capture (message thread). */
    void startRecording();

    /** Ends the capture and resets the level; the take stays readable. */
    void stopRecording();

    /** Discards the take; a running recording goes on from position 0. */
    void clearRecording();

    /** Recorded length in seconds, or 0 when the sample rate is not positive. */
    double getRecordingLengthSeconds() const;

    /** A copy of the take, frame by frame (left 0, right 0, left 1, ...). */
    std::vector<float> getRecordedSamplesInterleaved();

    //==============================================================================
    std::atomic<bool> isRecording { false };
    juce::AudioBuffer<float> recordingBuffer;
    std::atomic<int> recordedSamples { 0 };
    juce::CriticalSection recordingLock;
    double currentSampleRate = 44100.0;
    int maxRecordingSamples = (int) (44100.0 * (double) maxRecordingSeconds);
    std::atomic<float> recordingLevel { 0.0f };

    /** Counts the discards of the take (start, clear, set-up), so that a reader that
        copies the take in several turns of the lock can tell that it changed meanwhile.
        Guarded by recordingLock.
    */
    juce::uint32 takeNumber = 0;

protected:
    /** Gives recordingBuffer its shape for a new set-up. Called under recordingLock;
        may throw std::bad_alloc when the memory cannot be had.
    */
    virtual void sizeRecordingBuffer (int numChannels, int numSamples);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewPluginAudioProcessor)
};

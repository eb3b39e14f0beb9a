/*
 * Pins what a headless instance of the plugin's processor tells the host: one stereo input bus
 * named "Input" and no output, no MIDI, a single unnamed program, and a state it neither writes
 * nor reads. It also checks how the layout test and the input bus's enabled flag set the channel
 * count of the recording buffer that prepareToPlay allocates, and that the take outlives
 * releaseResources until the next prepareToPlay. Each test builds its own HeadlessProcessor, so no
 * test depends on another's state.
 */
#include "support/RecorderFixtures.h"

#include <gtest/gtest.h>

using namespace vorlune::test;
using Layout = juce::AudioProcessor::BusesLayout;

TEST (Processor, DeclaresOneStereoInputBusAndNoOutput)
{
    HeadlessProcessor processor;

    ASSERT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 0);

    auto* input = processor.getBus (true, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabledByDefault());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 0);
}

TEST (Processor, FixedAnswers)
{
    HeadlessProcessor processor;

    EXPECT_EQ (processor.getName(), "Vorlune Transcription Plugin");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (Processor, ProgramsHaveOneEmptyUnchangeableEntry)
{
    HeadlessProcessor processor;

    // Both calls are ignored: program 3 is out of range, and the one program can't be renamed. The
    // current program stays 0, and every index, including -1 and 3, names the empty string.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);

    for (auto index : { 0, 1, -1, 3 })
        EXPECT_EQ (processor.getProgramName (index), juce::String()) << index;
}

TEST (Processor, LayoutTestLooksOnlyAtTheMainInput)
{
    struct Case { const char* name; std::vector<juce::AudioChannelSet> inputs, outputs; bool accepted; };

    // Only the first input bus decides. It must be mono or stereo, so two discrete channels are
    // rejected though they are two. Output buses and a further input bus, such as this LCR
    // sidechain, change nothing, and a layout with no input bus is rejected.
    const std::vector<Case> cases {
        { "stereo",                      { juce::AudioChannelSet::stereo() },           {}, true },
        { "mono",                        { juce::AudioChannelSet::mono() },             {}, true },
        { "disabled",                    { juce::AudioChannelSet::disabled() },         {}, false },
        { "three channels",              { juce::AudioChannelSet::createLCR() },        {}, false },
        { "two discrete channels",       { juce::AudioChannelSet::discreteChannels (2) }, {}, false },
        { "quadraphonic",                { juce::AudioChannelSet::quadraphonic() },     {}, false },
        { "no input bus",                {},                                            {}, false },
        { "stereo with a stereo output", { juce::AudioChannelSet::stereo() },           { juce::AudioChannelSet::stereo() }, true },
        { "mono with a 5.1 output",      { juce::AudioChannelSet::mono() },             { juce::AudioChannelSet::create5point1() }, true },
        { "stereo then a sidechain",     { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::createLCR() }, {}, true },
    };

    HeadlessProcessor processor;

    for (const auto& c : cases)
    {
        Layout layout;
        for (auto& set : c.inputs)  layout.inputBuses.add (set);
        for (auto& set : c.outputs) layout.outputBuses.add (set);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (Processor, MonoLayoutGivesAOneChannelRecording)
{
    HeadlessProcessor processor;

    Layout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    // The mono layout is accepted and the LCR one refused, so the mono layout stays and
    // prepareToPlay gives the recording one channel.
    ASSERT_TRUE (processor.setBusesLayout (mono));

    Layout threeChannels;
    threeChannels.inputBuses.add (juce::AudioChannelSet::createLCR());
    EXPECT_FALSE (processor.setBusesLayout (threeChannels));

    processor.prepareToPlay (10.0, 16);
    EXPECT_EQ (processor.recordingBuffer.getNumChannels(), 1);
}

TEST (Processor, HostCannotDisableTheInput)
{
    HeadlessProcessor processor;

    // The main input refuses to be disabled, so the recording keeps both channels of the default
    // stereo layout.
    EXPECT_FALSE (processor.getBus (true, 0)->enable (false));
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());

    processor.prepareToPlay (10.0, 16);
    EXPECT_EQ (processor.recordingBuffer.getNumChannels(), 2);
}

TEST (Processor, StateIsEmptyAndIgnored)
{
    HeadlessProcessor processor;
    processor.prepareToPlay (1000.0, 64);
    processor.startRecording();
    feed (processor, makeBlock (2, 100, 0.5f));

    // getStateInformation leaves the destination as it is: an empty block stays empty, and one
    // holding host bytes keeps exactly those bytes, neither cleared nor appended to.
    juce::MemoryBlock empty;
    processor.getStateInformation (empty);
    EXPECT_EQ (empty.getSize(), 0u);

    const char existing[] = "host data";
    juce::MemoryBlock filled (existing, sizeof (existing));
    processor.getStateInformation (filled);
    EXPECT_EQ (filled, juce::MemoryBlock (existing, sizeof (existing)));

    const auto levelBefore = processor.recordingLevel.load();

    // Another instance's empty state, foreign bytes and a null pointer of size zero are all fed
    // in. None of them touches the take: recording goes on, the 100 frames stay, and later blocks
    // add to them.
    juce::MemoryBlock foreign;
    HeadlessProcessor other;
    other.getStateInformation (foreign);
    processor.setStateInformation (foreign.getData(), (int) foreign.getSize());
    processor.setStateInformation (existing, sizeof (existing));
    processor.setStateInformation (nullptr, 0);

    EXPECT_TRUE (processor.isRecording.load());
    EXPECT_EQ (processor.recordedSamples.load(), 100);
    EXPECT_EQ (processor.recordingLevel.load(), levelBefore);
    EXPECT_EQ (processor.currentSampleRate, 1000.0);

    feed (processor, makeBlock (2, 50, 0.5f));
    EXPECT_EQ (processor.recordedSamples.load(), 150);
}

TEST (Processor, ReleaseResourcesKeepsTheTake)
{
    HeadlessProcessor processor;
    processor.prepareToPlay (1000.0, 64);
    processor.startRecording();
    feed (processor, makeRampBlock (2, 3, 0));
    processor.stopRecording();

    processor.releaseResources();

    // At 1000 Hz the full-length buffer holds 930,000 frames (930 seconds, as 93,000 frames at 100
    // Hz elsewhere), and it survives releaseResources. The 3 stereo frames read out interleaved as
    // 6 floats.
    EXPECT_EQ (processor.recordingBuffer.getNumSamples(), 930000);
    EXPECT_EQ (processor.getRecordedSamplesInterleaved().size(), 6u);

    // A fresh prepareToPlay starts an empty take.
    processor.prepareToPlay (1000.0, 64);
    EXPECT_TRUE (processor.getRecordedSamplesInterleaved().empty());
}

TEST (Processor, CreatedAndDestroyedWithoutPreparingAllocatesNoRecording)
{
    auto processor = std::make_unique<HeadlessProcessor>();

    // Until prepareToPlay runs, the recording buffer has no channels and no samples, so
    // construction alone allocates no take.
    EXPECT_EQ (processor->recordingBuffer.getNumChannels(), 0);
    EXPECT_EQ (processor->recordingBuffer.getNumSamples(), 0);

    processor.reset();
}

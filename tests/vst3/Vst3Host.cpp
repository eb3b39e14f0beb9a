// A small VST3 host for the tests, built on the framework's own plug-in hosting.
// It loads a bundle from disk and takes commands on standard input, one a line,
// answering each on one line of standard output:
//
//   describe           what a host sees of the plug-in, as JSON
//   prepare            stereo input, 48 kHz, blocks of 480 samples
//   open               the plug-in's editor in a window
//   play <blocks>      feed that many blocks of the test signal at real-time pace
//   quit

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <thread>

#include <dlfcn.h>

namespace
{
// 480 samples at 48 kHz is 10 ms of audio, the pace play keeps.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

/** The test signal: a different tone on each channel, restarting with each play. */
float testSignal (int channel, juce::int64 position)
{
    // Each channel gets its own tone so a plug-in's output can be traced back to an input channel;
    // position counts samples, so at 48000 the sine has run exactly one second.
    const auto frequency = channel == 0 ? 441.0 : 1234.5;
    const auto amplitude = channel == 0 ? 0.5 : 0.3;
    return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) position / sampleRate));
}

class Host
{
public:
    // Only the first description found in the bundle is used; with none, or when creation fails,
    // plugin stays null and isLoaded reports false, and the error text is dropped.
    explicit Host (const juce::String& bundlePath)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath);

        if (found.isEmpty())
            return;

        description = *found.getFirst();
        juce::String error;
        plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    }

    bool isLoaded() const   { return plugin != nullptr; }

    // play runs on the calling reader thread while the others go through the message thread; a
    // play without a count reads an empty string as 0 and plays nothing.
    juce::String run (const juce::String& command, const juce::StringArray& args)
    {
        if (command == "describe")  return onMessageThread ([this] { return describe(); });
        if (command == "prepare")   return onMessageThread ([this] { return prepare(); });
        if (command == "open")      return onMessageThread ([this] { return openEditor(); });
        if (command == "play")      return play (args[0].getIntValue());
        return "unknown command";
    }

    void close()
    {
        // The window goes first, taking the editor it owns, before the plug-in that made that
        // editor is released and destroyed.
        onMessageThread ([this]
        {
            window.reset();
            if (plugin != nullptr)
                plugin->releaseResources();
            plugin.reset();
            return juce::String();
        });
    }

private:
    // Blocks the caller until the message thread has run function, which is why capturing answer
    // and done by reference is sound; calling it from the message thread would wait on a message
    // that thread can never dispatch.
    template <typename Function>
    static juce::String onMessageThread (Function&& function)
    {
        juce::String answer;
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] { answer = function(); done.signal(); });
        done.wait();
        return answer;
    }

    juce::String describe()
    {
        // Input buses are described in full, output buses only by name.
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", description.name);
        object->setProperty ("manufacturer", description.manufacturerName);
        object->setProperty ("version", description.version);
        object->setProperty ("category", description.category);
        object->setProperty ("isInstrument", description.isInstrument);
        object->setProperty ("format", description.pluginFormatName);

        juce::Array<juce::var> inputs, outputs;

        for (int i = 0; i < plugin->getBusCount (true); ++i)
        {
            auto* bus = plugin->getBus (true, i);
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", bus->getName());
            entry->setProperty ("layout", bus->getDefaultLayout().getDescription());
            entry->setProperty ("enabledByDefault", bus->isEnabledByDefault());
            inputs.add (juce::var (entry));
        }

        for (int i = 0; i < plugin->getBusCount (false); ++i)
            outputs.add (plugin->getBus (false, i)->getName());

        object->setProperty ("inputBuses", inputs);
        object->setProperty ("outputBuses", outputs);
        object->setProperty ("acceptsMidi", plugin->acceptsMidi());
        object->setProperty ("producesMidi", plugin->producesMidi());

        // Each probe offers one input bus and no output buses, so the accepts flags say nothing
        // about output layouts.
        auto layoutWithInput = [] (const juce::AudioChannelSet& set)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            return layout;
        };

        object->setProperty ("acceptsMono", plugin->checkBusesLayoutSupported (layoutWithInput (juce::AudioChannelSet::mono())));
        object->setProperty ("acceptsStereo", plugin->checkBusesLayoutSupported (layoutWithInput (juce::AudioChannelSet::stereo())));
        object->setProperty ("acceptsSurround", plugin->checkBusesLayoutSupported (layoutWithInput (juce::AudioChannelSet::create5point1())));

        // With true the JSON comes out on one line, as the one-line answer needs.
        return juce::JSON::toString (juce::var (object), true);
    }

    juce::String prepare()
    {
        juce::AudioProcessor::BusesLayout layout;
        // Stereo input and no outputs; when refused, neither rate nor preparation is touched.
        layout.inputBuses.add (juce::AudioChannelSet::stereo());

        if (! plugin->setBusesLayout (layout))
            return "layout refused";

        // The rate and block size are set before prepareToPlay, so the plug-in sees the same
        // values through both calls.
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
        return "prepared";
    }

    juce::String openEditor()
    {
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
            return "no editor";

        window = std::make_unique<juce::DocumentWindow> ("Test host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        // The window takes ownership of the editor and resizes itself to fit it; the answer is the
        // editor's size as "width height".
        window->setContentOwned (editor, true);
        window->setVisible (true);
        return juce::String (editor->getWidth()) + " " + juce::String (editor->getHeight());
    }

    /** Feeds the signal from its start on this (the reader's) thread, one block every
        10 ms, as an audio device would.
    */
    juce::String play (int numBlocks)
    {
        // processBlock works in place, so every block is refilled from the signal before the call.
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        auto next = juce::Time::getMillisecondCounterHiRes();

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, testSignal (c, (juce::int64) b * blockSize + i));

            midi.clear();
            // Called from the reader thread, as an audio device's callback would be, not from the
            // message thread.
            plugin->processBlock (block, midi);

            // The deadline is measured from the start rather than from the last wake-up, so
            // lateness does not add up: block 2 waits until start plus 30 ms.
            next += 1000.0 * blockSize / sampleRate;
            juce::Time::waitForMillisecondCounter ((juce::uint32) next);
        }

        return "played";
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

/** Like a desktop host, report X errors and carry on: Xlib's default handler ends the
    process, and a bare X server without a window manager lacks atoms that plug-in
    windows look up.
*/
static void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    // Installed before the framework starts up; the library handle is never closed, so the handler
    // stays in place for the life of the process.
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { std::cerr << "X error ignored" << std::endl; return 0; });
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: vorlune_vst3_host <bundle.vst3>" << std::endl;
        return 2;
    }

    ignoreXErrors();

    const juce::ScopedJuceInitialiser_GUI juce;
    // Kept on the heap and captured by reference by the reader, which uses it until close and is
    // joined before main returns.
    auto host = std::make_unique<Host> (juce::String::fromUTF8 (argv[1]));

    if (! host->isLoaded())
    {
        std::cout << "not loaded" << std::endl;
        return 1;
    }

    // The main thread must run the dispatch loop for onMessageThread to make progress, so commands
    // are read here; end of input acts like quit.
    std::thread reader ([&host]
    {
        std::string line;

        while (std::getline (std::cin, line))
        {
            // An empty line gives an empty command, which run answers with "unknown command".
            auto tokens = juce::StringArray::fromTokens (juce::String (line).trim(), " ", "");
            const auto command = tokens[0];
            tokens.remove (0);

            if (command == "quit")
                break;

            // Newlines are replaced so that every answer stays a single line of output.
            std::cout << host->run (command, tokens).replace ("\n", " ") << std::endl;
        }

        host->close();
        std::cout << "bye" << std::endl;
        // Lets runDispatchLoop return on the main thread, which then joins this thread.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // Commands queued before the loop starts simply wait for it, so "ready" can be printed first.
    std::cout << "ready" << std::endl;
    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();
    return 0;
}

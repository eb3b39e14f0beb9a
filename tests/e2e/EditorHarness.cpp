// A small plug-in host for the end-to-end tests, built as a shared library like
// the VST3 plug-in itself, so that the framework's browser runs in the same
// out-of-process helper as it does inside a real host.
//
// It creates the processor through the plug-in's creation entry, prepares it,
// opens its editor in a window, and takes commands on standard input, one a
// line, answering each on standard output:
//
//   feed <blocks> <samples> <value>   run the block callback on stereo blocks
//   navigate <address>                send the editor's browser elsewhere
//   evaluate <script>                 run a script in the top-level document; its
//                                     value as JSON, or "error: ..."
//   reload                            reload the browser's page, as its context menu does
//   reopen                            close the editor and open a new one
//   size                              the editor's size and the browser's bounds
//   wantsFiles <path>...              the editor's interest in dragged files
//   drop <path>...                    drop files on the editor
//   state                             flag, count and level of the recorder
//   take <tones|noisy> <rate>         prepare at the rate and record a whole take of that kind
//   samples <path>                    write the take as the export encodes it: mono,
//                                     16-bit little-endian
//   export                            run the export here, not for the page: its time in ms
//   stalls <start|stop>               watch the message thread: the longest time it kept a
//                                     1 ms timer waiting, in ms, since start
//   quit

#include "support/TakeSignals.h"

#include <editor/ParallelFlacEncoder.h>
#include <editor/RecordingExport.h>
#include <editor/TakeReader.h>
#include <editor/WebViewPluginAudioProcessorEditor.h>
#include <processor/WebViewPluginAudioProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
class Harness
{
public:
    Harness()
        : processor (dynamic_cast<WebViewPluginAudioProcessor*> (createPluginFilter()))
    {
        processor->setPlayConfigDetails (2, 0, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        openEditor();
    }

    ~Harness()
    {
        closeEditor();
        processor->releaseResources();
    }

    /** Runs one command; returns false once told to quit. */
    bool run (const juce::String& line)
    {
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        const auto command = tokens[0];
        tokens.remove (0);

        if (command == "feed")
        {
            // The block callback runs on this (the reader's) thread, as on an audio thread.
            const auto blocks = tokens[0].getIntValue(), samples = tokens[1].getIntValue();
            const auto value = tokens[2].getFloatValue();

            juce::AudioBuffer<float> block (2, samples);
            juce::MidiBuffer midi;

            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);

                processor->processBlock (block, midi);
            }

            reply ("fed");
            return true;
        }

        if (command == "take")
        {
            // On this thread, as the host's set-up and audio threads would.
            const auto kind = tokens[0] == "noisy" ? vorlune::test::TakeKind::noisy : vorlune::test::TakeKind::tones;
            const auto rate = tokens[1].getDoubleValue();
            processor->setPlayConfigDetails (2, 0, rate, 4410);
            processor->prepareToPlay (rate, 4410);
            reply ("took " + juce::String (vorlune::test::recordTake (*processor, kind)));
            return true;
        }

        if (command == "export")
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto answer = encodeRecordingAsFlacJson (*processor);
            const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
            reply (answer.isNotEmpty() ? juce::String (elapsed, 1, false) : juce::String ("nothing"));
            return true;
        }

        if (command == "samples")
        {
            TakeReader reader (*processor);
            reader.prepare();
            juce::FileOutputStream out { juce::File (tokens[0]) };
            out.setPosition (0);
            out.truncate();
            int n = 0;

            while (const auto* turn = reader.readNextTurn (n))
                for (int i = 0; i < n; ++i)
                    out.writeShort ((short) ParallelFlacEncoder::sixteenBitValue (turn[i]));

            reply (out.getStatus().wasOk() ? "written" : "failed");
            return true;
        }

        if (command == "quit")
        {
            reply ("bye");
            return false;
        }

        if (command == "evaluate")
        {
            reply (evaluate (line.fromFirstOccurrenceOf (" ", false, false)));
            return true;
        }

        juce::String answer;
        juce::WaitableEvent done;

        juce::MessageManager::callAsync ([&]
        {
            answer = runOnMessageThread (command, tokens);
            done.signal();
        });

        done.wait();
        reply (answer);
        return true;
    }

private:
    juce::String evaluate (const juce::String& script)
    {
        struct Outcome
        {
            juce::String text;
            juce::WaitableEvent done;
        };

        auto outcome = std::make_shared<Outcome>();

        juce::MessageManager::callAsync ([this, script, outcome]
        {
            editor->getBrowser().evaluateJavascript (script, [outcome] (juce::WebBrowserComponent::EvaluationResult result)
            {
                if (const auto* value = result.getResult())
                    outcome->text = value->isVoid() || value->isUndefined() ? juce::String ("null")
                                                                            : juce::JSON::toString (*value, true);
                else
                    outcome->text = "error: " + result.getError()->message.replaceCharacters ("\r\n", "  ");

                outcome->done.signal();
            });
        });

        return outcome->done.wait (20000) ? outcome->text : juce::String ("error: no result");
    }

    juce::String runOnMessageThread (const juce::String& command, const juce::StringArray& args)
    {
        if (command == "navigate")
        {
            editor->getBrowser().goToURL (args[0]);
            return "ok";
        }

        if (command == "reload")
        {
            editor->getBrowser().refresh();
            return "ok";
        }

        if (command == "reopen")
        {
            closeEditor();
            openEditor();
            return "ok";
        }

        if (command == "size")
        {
            const auto bounds = editor->getBrowser().getBounds();
            return juce::String (editor->getWidth()) + " " + juce::String (editor->getHeight()) + " "
                 + juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
                 + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight());
        }

        if (command == "wantsFiles")
            return editor->isInterestedInFileDrag (args) ? "true" : "false";

        if (command == "drop")
        {
            editor->filesDropped (args, 10, 10);
            return "ok";
        }

        if (command == "stalls")
        {
            if (args[0] == "start")
                stallWatch.start();
            else
                stallWatch.stop();

            return juce::String (stallWatch.longestMs, 1, false);
        }

        if (command == "state")
            return juce::String (processor->isRecording.load() ? "true" : "false") + " "
                 + juce::String (processor->recordedSamples.load()) + " "
                 + juce::String ((double) processor->recordingLevel.load(), 3, false);

        return "unknown command";
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<WebViewPluginAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    void closeEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
    }

    static void reply (const juce::String& text)
    {
        std::cout << text << std::endl;
    }

    /** The longest gap between the calls of a 1 ms timer on the message thread. */
    struct StallWatch : private juce::Timer
    {
        void start()
        {
            longestMs = 0;
            last = juce::Time::getMillisecondCounterHiRes();
            startTimer (1);
        }

        void stop()
        {
            timerCallback();
            stopTimer();
        }

        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            longestMs = juce::jmax (longestMs, now - last);
            last = now;
        }

        double longestMs = 0, last = 0;
    };

    std::unique_ptr<WebViewPluginAudioProcessor> processor;
    std::unique_ptr<WebViewPluginAudioProcessorEditor> editor;
    StallWatch stallWatch;
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int vorluneHarnessMain (int, char**)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto harness = std::make_unique<Harness>();

    std::thread reader ([&harness]
    {
        std::string line;

        while (std::getline (std::cin, line))
            if (! harness->run (juce::String (line).trim()))
                break;

        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    std::cout << "ready" << std::endl;
    juce::MessageManager::getInstance()->runDispatchLoop();
    reader.join();
    harness.reset();
    return 0;
}

#include "support/MessageLoop.h"
#include "support/RecorderFixtures.h"

#include <editor/RecordingExport.h>
#include <editor/RecordingExporter.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace vorlune::test;
using Stage = RecordingExportSeams::Stage;

namespace
{
/** Counts the exports, and can hold each one on its thread, once it has read the
    take's length and before it copies anything, until the test lets it go on.
*/
struct ExportGate
{
    ExportGate()
    {
        RecordingExportSeams::beforeAllocation = [this] (Stage stage)
        {
            if (stage != Stage::copy)
                return;

            ++started;
            std::unique_lock lock (mutex);

            // Not for ever: a test that fails before it opens the gate must still end.
            opened.wait_for (lock, std::chrono::seconds (30), [this] { return isOpen; });
        };
    }

    ~ExportGate()
    {
        open();
        RecordingExportSeams::beforeAllocation = nullptr;
    }

    void close()
    {
        const std::lock_guard lock (mutex);
        isOpen = false;
    }

    void open()
    {
        {
            const std::lock_guard lock (mutex);
            isOpen = true;
        }

        opened.notify_all();
    }

    /** Runs the message loop until the export has reached the gate. */
    bool waitForExport (int number)
    {
        return dispatchMessagesUntil ([this, number] { return started.load() >= number; });
    }

    std::atomic<int> started { 0 };
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = true;
};

/** A processor with a finished stereo take at 1000 Hz of the given length. */
struct TakeOf
{
    explicit TakeOf (int numFrames)
    {
        processor.prepareToPlay (1000.0, 512);
        processor.startRecording();

        for (int start = 0; start < numFrames; start += 500)
            feed (processor, makeRampBlock (2, juce::jmin (500, numFrames - start), start));

        processor.stopRecording();
    }

    HeadlessProcessor processor;
};

/** What the completions of the requests received, and how many were called. */
struct Answers
{
    RecordingExporter::Completion completion()
    {
        return [this] (juce::var answer)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            EXPECT_TRUE (answer.isString());
            texts.add (answer.toString());
        };
    }

    bool waitFor (int count)    { return dispatchMessagesUntil ([this, count] { return texts.size() >= count; }); }

    juce::StringArray texts;
};

/** A take of 3000 frames whose export was asked for once and is held at the gate. */
struct ExportHeldAtTheGate
{
    explicit ExportHeldAtTheGate (std::function<juce::String()> shownDocument)
        : exporter (take.processor, std::move (shownDocument))
    {
        gate.close();
        exporter.requestExport (answers.completion());
    }

    ~ExportHeldAtTheGate()  { gate.open(); }

    TakeOf take { 3000 };
    ExportGate gate;
    Answers answers;
    RecordingExporter exporter;
};
} // namespace

//==============================================================================
TEST (RecordingExporter, AnswersLaterOnTheMessageThreadWithTheExportsText)
{
    TakeOf take (3000);
    const auto expected = encodeRecordingAsFlacJson (take.processor);
    ASSERT_TRUE (expected.startsWith ("{\"data\":\""));

    Answers answers;
    RecordingExporter exporter (take.processor, [] { return juce::String ("page"); });
    exporter.requestExport (answers.completion());

    EXPECT_EQ (answers.texts.size(), 0);    // not within the call
    ASSERT_TRUE (answers.waitFor (1));
    dispatchMessagesFor (100);

    EXPECT_EQ (answers.texts, juce::StringArray (expected));
}

// A burst of requests while an export runs costs that one export; each request gets
// its own answer, each in a message of its own, so that other messages come between.
// A request once the answers are out starts a new export, of the take as it is then.
TEST (RecordingExporter, RequestsDuringAnExportShareItsAnswer)
{
    TakeOf take (3000);
    const auto expected = encodeRecordingAsFlacJson (take.processor);

    ExportGate gate;
    gate.close();

    Answers answers;
    int messagesBetween = 0, messagesBeforeLastAnswer = -1;
    RecordingExporter exporter (take.processor, [] { return juce::String ("page"); });

    for (int i = 0; i < 200; ++i)
    {
        exporter.requestExport ([&, completion = answers.completion()] (juce::var answer)
        {
            completion (answer);

            if (answers.texts.size() == 200)
                messagesBeforeLastAnswer = messagesBetween;
            else
                juce::MessageManager::callAsync ([&messagesBetween] { ++messagesBetween; });
        });

        if (i == 0)
            ASSERT_TRUE (gate.waitForExport (1));
    }

    dispatchMessagesFor (50);
    EXPECT_EQ (answers.texts.size(), 0);

    gate.open();
    ASSERT_TRUE (answers.waitFor (200));
    dispatchMessagesFor (100);

    EXPECT_EQ (gate.started.load(), 1);
    EXPECT_EQ (answers.texts.size(), 200);
    EXPECT_EQ (answers.texts.size(), (int) std::count (answers.texts.begin(), answers.texts.end(), expected));
    EXPECT_GT (messagesBeforeLastAnswer, 0);

    // The take grows, and the next request exports it anew.
    take.processor.startRecording();
    feed (take.processor, makeRampBlock (2, 4000, 0));
    take.processor.stopRecording();
    const auto longer = encodeRecordingAsFlacJson (take.processor);
    ASSERT_NE (longer, expected);

    exporter.requestExport (answers.completion());
    ASSERT_TRUE (answers.waitFor (201));
    EXPECT_EQ (answers.texts[200], longer);
    EXPECT_EQ (gate.started.load(), 3);     // the two direct exports here count as well
}

// The page discards or restarts the take while the export runs: every request that
// shared the export is answered with the empty text.
TEST (RecordingExporter, TakeChangedDuringTheExportGivesTheEmptyText)
{
    struct Case { const char* name; std::function<void (WebViewPluginAudioProcessor&)> change; };

    const Case cases[] =
    {
        { "discarded",               [] (WebViewPluginAudioProcessor& p) { p.clearRecording(); } },
        { "restarted",               [] (WebViewPluginAudioProcessor& p) { p.startRecording(); } },
        { "restarted and recorded",  [] (WebViewPluginAudioProcessor& p)
                                     {
                                         p.startRecording();
                                         feed (p, makeRampBlock (2, 3000, 7));
                                     } },
        { "set up anew",             [] (WebViewPluginAudioProcessor& p) { p.prepareToPlay (1000.0, 512); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExportHeldAtTheGate held ([] { return juce::String ("page"); });
        ASSERT_TRUE (held.gate.waitForExport (1));
        held.exporter.requestExport (held.answers.completion());

        c.change (held.take.processor);
        held.gate.open();

        ASSERT_TRUE (held.answers.waitFor (2));
        EXPECT_EQ (held.answers.texts, juce::StringArray ({ "", "" }));
    }
}

// The answer goes only to the document that asked, and only while it is shown.
TEST (RecordingExporter, AnswersGoOnlyToTheDocumentThatAsked)
{
    struct Case
    {
        const char* name;
        std::function<void (RecordingExporter&, Answers&, juce::String& shown)> whileExporting;
        int expectedAnswers;
    };

    const Case cases[] =
    {
        { "the document that asked is still shown",
          [] (RecordingExporter&, Answers&, juce::String&) {}, 1 },
        { "another document is shown since",
          [] (RecordingExporter&, Answers&, juce::String& shown) { shown = "next"; }, 0 },
        { "it was hidden for a page the functions do not serve",
          [] (RecordingExporter&, Answers&, juce::String& shown) { shown = {}; }, 0 },
        { "it was hidden and is shown again (back from the page cache)",
          [] (RecordingExporter&, Answers&, juce::String& shown) { shown = {}; shown = "first"; }, 1 },
        { "the next document asked as well",
          [] (RecordingExporter& e, Answers& a, juce::String& shown)
          {
              shown = "next";
              e.requestExport (a.completion());
          }, 1 },
        { "asked while no document was shown",
          [] (RecordingExporter& e, Answers& a, juce::String& shown)
          {
              shown = {};
              e.requestExport (a.completion());
              shown = "first";
          }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String shown ("first");
        ExportHeldAtTheGate held ([&shown] { return shown; });
        ASSERT_TRUE (held.gate.waitForExport (1));

        c.whileExporting (held.exporter, held.answers, shown);
        held.gate.open();

        held.answers.waitFor (c.expectedAnswers);
        dispatchMessagesFor (200);
        EXPECT_EQ (held.answers.texts.size(), c.expectedAnswers);

        for (const auto& text : held.answers.texts)
            EXPECT_TRUE (text.startsWith ("{\"data\":\""));
    }
}

// Closing the editor in the middle of an export cancels it: the exporter is gone at
// once, nothing is answered afterwards, and the processor can go right after it.
TEST (RecordingExporter, ClosingDuringAnExportCancelsItAndAnswersNothing)
{
    auto take = std::make_unique<TakeOf> (930000);     // the longest take at 1000 Hz
    std::atomic<int> started { 0 };

    RecordingExportSeams::beforeAllocation = [&started] (Stage stage)
    {
        if (stage == Stage::encoding)
            ++started;
    };

    Answers answers;

    {
        RecordingExporter exporter (take->processor, [] { return juce::String ("page"); });
        exporter.requestExport (answers.completion());
        exporter.requestExport (answers.completion());
        ASSERT_TRUE (dispatchMessagesUntil ([&started] { return started.load() > 0; }));
    }

    take.reset();
    dispatchMessagesFor (200);
    RecordingExportSeams::beforeAllocation = nullptr;

    EXPECT_EQ (answers.texts.size(), 0);
}

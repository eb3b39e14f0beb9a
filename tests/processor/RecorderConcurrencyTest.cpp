#include "support/MessageLoop.h"
#include "support/RecorderFixtures.h"

#include <editor/RecordingExport.h>
#include <editor/RecordingExporter.h>

#include <gtest/gtest.h>

#include <thread>

using namespace vorlune::test;

// The block callback runs on its own thread while another thread starts, stops,
// clears and reads out the take as the page would. Run under ThreadSanitizer in
// the sanitizer build; everywhere, it checks the recorder's invariants as it goes.
TEST (RecorderConcurrency, BlockCallbackAgainstThePageOperations)
{
    HeadlessProcessor processor;
    processor.prepareToPlay (100.0, 64);      // 93,000 samples: the take fills and ends often

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        auto block = makeBlock (2, 64, 0.25f);
        juce::MidiBuffer midi;

        while (! done.load())
        {
            processor.processBlock (block, midi);
            ++blocks;
        }
    });

    int badReadOuts = 0, badCounts = 0;

    // Enough rounds that every operation meets many blocks, however the threads are scheduled.
    for (int round = 0; round < 1000 || (blocks.load() < 20000 && round < 5000000); ++round)
    {
        switch (round % 5)
        {
            case 0: processor.startRecording(); break;
            case 1: processor.clearRecording(); break;
            case 2: processor.stopRecording();  break;
            case 3: processor.startRecording(); break;
            default: break;
        }

        const auto samples = processor.getRecordedSamplesInterleaved();

        if (samples.size() % 2 != 0
             || ! std::all_of (samples.begin(), samples.end(), [] (float x) { return x == 0.25f; }))
            ++badReadOuts;

        {
            const juce::ScopedLock lock (processor.recordingLock);
            const auto count = processor.recordedSamples.load();

            if (count < 0 || count > processor.maxRecordingSamples)
                ++badCounts;
        }

        (void) processor.getRecordingLengthSeconds();
        (void) processor.recordingLevel.load();
        (void) processor.isRecording.load();
    }

    done = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (badReadOuts, 0);
    EXPECT_EQ (badCounts, 0);
}

// The export copies the take in turns of the lock while blocks keep arriving and the
// page discards and restarts the take: every answer is a whole one or the empty text.
namespace
{
/** A recording at 48 kHz that already holds blocksBefore blocks of 4800 frames, and
    an audio thread that goes on feeding it small blocks until stop().
*/
struct RecordingUnderWay
{
    explicit RecordingUnderWay (int blocksBefore)
    {
        processor.prepareToPlay (48000.0, 64);
        processor.startRecording();

        auto block = makeBlock (2, 4800, 0.25f);
        for (int i = 0; i < blocksBefore; ++i)
            feed (processor, block);

        audio = std::thread ([this]
        {
            auto small = makeBlock (2, 64, 0.25f);
            juce::MidiBuffer midi;

            while (! done.load())
                processor.processBlock (small, midi);
        });
    }

    ~RecordingUnderWay()    { stop(); }

    void stop()
    {
        done = true;

        if (audio.joinable())
            audio.join();
    }

    HeadlessProcessor processor;
    std::atomic<bool> done { false };
    std::thread audio;
};

bool isWholeAnswer (const juce::String& answer)
{
    return answer.startsWith ("{\"data\":\"ZkxhQ") && answer.endsWith ("\",\"mimeType\":\"audio/flac\"}");
}
} // namespace

TEST (RecorderConcurrency, ExportAgainstBlocksAndDiscards)
{
    // A take several turns long before the race begins.
    RecordingUnderWay recording (20);
    auto& processor = recording.processor;

    int wholeAnswers = 0, emptyAnswers = 0, brokenAnswers = 0;

    for (int round = 0; round < 12; ++round)
    {
        if (round % 4 == 3)
            processor.clearRecording();

        const auto answer = encodeRecordingAsFlacJson (processor);

        if (answer.isEmpty())
            ++emptyAnswers;
        else if (isWholeAnswer (answer))
            ++wholeAnswers;
        else
            ++brokenAnswers;
    }

    recording.stop();

    EXPECT_GT (wholeAnswers, 0);
    EXPECT_EQ (brokenAnswers, 0);
    (void) emptyAnswers;
}

// A take of many chunks of the parallel encoder (a minute at 48 kHz) exported while
// blocks keep arriving, with some exports cancelled half-way from another thread:
// the encoder's threads, its signature and its ring of chunks meet the recorder's
// threads, and a cancelled export ends with the empty text and leaves nothing running.
TEST (RecorderConcurrency, ExportOfManyChunksAgainstBlocksAndCancellation)
{
    RecordingUnderWay recording (600);
    int wholeAnswers = 0, brokenAnswers = 0;

    for (int round = 0; round < 4; ++round)
    {
        std::atomic<bool> cancelled { false };
        std::thread canceller;

        if (round % 2 == 1)
            canceller = std::thread ([&cancelled] { std::this_thread::sleep_for (std::chrono::milliseconds (20)); cancelled = true; });

        const auto answer = encodeRecordingAsFlacJson (recording.processor, cancelled);

        if (canceller.joinable())
            canceller.join();

        if (isWholeAnswer (answer))
            ++wholeAnswers;
        else if (! answer.isEmpty() || ! cancelled.load())
            ++brokenAnswers;
    }

    recording.stop();

    EXPECT_GT (wholeAnswers, 0);
    EXPECT_EQ (brokenAnswers, 0);
}

// The page's exports on the exporter's thread, answered on the message thread, while
// blocks keep arriving and the page discards the take now and then; in the end the
// editor closes with an export under way, and the recording goes on without it.
TEST (RecorderConcurrency, ExporterAgainstBlocksDiscardsAndClosing)
{
    RecordingUnderWay recording (200);
    int wholeAnswers = 0, brokenAnswers = 0, numAnswers = 0;

    const auto countAnswer = [&] (juce::var answer)
    {
        ++numAnswers;

        if (isWholeAnswer (answer.toString()))
            ++wholeAnswers;
        else if (answer.toString().isNotEmpty())
            ++brokenAnswers;
    };

    {
        RecordingExporter exporter (recording.processor, [] { return juce::String ("page"); });

        for (int round = 0; round < 6; ++round)
        {
            exporter.requestExport (countAnswer);
            exporter.requestExport (countAnswer);

            if (round % 3 == 2)
                recording.processor.clearRecording();

            ASSERT_TRUE (dispatchMessagesUntil ([&] { return numAnswers == 2 * (round + 1); }));
        }

        exporter.requestExport (countAnswer);
        dispatchMessagesFor (5);
    }

    dispatchMessagesFor (50);
    recording.stop();

    EXPECT_GT (wholeAnswers, 0);
    EXPECT_EQ (brokenAnswers, 0);
    EXPECT_LE (numAnswers, 13);
}

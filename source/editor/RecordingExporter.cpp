/*
 * Runs exports on a thread made at the first request and answers on the message thread.
 * requestExport queues each request and wakes the Worker unless an export runs already. The Worker
 * hands encodeRecordingAsFlacJson's text to exportFinished, which stores it under resultMutex and
 * triggers an async update. handleAsyncUpdate gives that answer to every waiting request and
 * delivers one per message.
 */
#include "RecordingExporter.h"

#include "RecordingExport.h"

//==============================================================================
/** The exporter's thread: waits for a request, exports the take, hands the answer over. */
class RecordingExporter::Worker final : public juce::Thread
{
public:
    explicit Worker (RecordingExporter& exporterToServe)
        : juce::Thread ("Recording export"), exporter (exporterToServe)
    {
    }

    ~Worker() override
    {
        signalThreadShouldExit();
        // Wakes run() from wait(-1) so that it sees the exit flag just set and returns.
        exportWanted.signal();
        stopThread (-1);     // the export looks at `cancelled` between two turns of its copy
    }

    void startExport()
    {
        exportWanted.signal();
    }

private:
    void run() override
    {
        for (;;)
        {
            exportWanted.wait (-1);

            if (threadShouldExit())
                return;

            exporter.exportFinished (encodeRecordingAsFlacJson (exporter.processor, exporter.cancelled));
        }
    }

    RecordingExporter& exporter;
    juce::WaitableEvent exportWanted;
};

//==============================================================================
RecordingExporter::RecordingExporter (WebViewPluginAudioProcessor& processorToExport,
                                      std::function<juce::String()> documentShown)
    : processor (processorToExport), shownDocument (std::move (documentShown))
{
}

RecordingExporter::~RecordingExporter()
{
    // Set first, so that a running export gives up between two turns and stopThread does not wait
    // for the whole take.
    cancelled = true;
    worker.reset();
    // Drops an update still pending, so no completion runs after destruction.
    cancelPendingUpdate();
}

void RecordingExporter::requestExport (Completion completion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto document = shownDocument();

    // With no document named, the request is dropped and never answered.
    if (document.isEmpty())
        return;

    waiting.push_back ({ std::move (completion), std::move (document), {} });

    if (isExporting)
        return;

    if (worker == nullptr)
    {
        worker = std::make_unique<Worker> (*this);
        worker->startThread();
    }

    // Cleared only in handleAsyncUpdate, once the answer is in, so a request made after that
    // starts a fresh export.
    isExporting = true;
    worker->startExport();
}

void RecordingExporter::exportFinished (juce::String answer)
{
    {
        const std::lock_guard lock (resultMutex);
        result = std::move (answer);
        hasResult = true;
    }

    triggerAsyncUpdate();
}

void RecordingExporter::handleAsyncUpdate()
{
    {
        const std::lock_guard lock (resultMutex);

        if (hasResult)
        {
            // Wrapped once; every request that waited for this export gets this same answer.
            const juce::var answer (std::move (result));
            result = {};
            hasResult = false;
            isExporting = false;

            for (auto& request : waiting)
                answering.push_back ({ std::move (request.completion), std::move (request.document), answer });

            waiting.clear();
        }
    }

    if (answering.empty())
        return;

    // One answer a message: each can take the framework a while to send.
    auto request = std::move (answering.front());
    answering.pop_front();

    if (! answering.empty())
        triggerAsyncUpdate();

    // A request whose document is no longer shown is dropped here, unanswered.
    if (request.document.isNotEmpty() && request.document == shownDocument())
        request.completion (request.answer);
}

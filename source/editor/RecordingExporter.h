#pragma once

#include "EncoderThreads.h"

#include <processor/WebViewPluginAudioProcessor.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

/** Answers the page's requests for the take ("getRecordedAudio") without holding the
    message thread: the take is read and encoded (encodeRecordingAsFlacJson) on a
    thread of the exporter's own, and the answer is handed to the waiting requests
    on the message thread, one request at a time, so that other messages and
    repaints go on between them.

    Requests that arrive while an export runs share its answer rather than queueing
    exports of their own: however many arrive, one export runs at a time. A request
    made once an export has ended starts a new one.

    Answers go only to the document that asked: each request is the document's that
    `shownDocument` names when it is made (the calls come from the document shown),
    and it is answered only while that same document is shown; a request made while
    none is named, or whose document is not shown when its answer is ready, is
    dropped and never answered.

    Owned by the editor and used on the message thread only. Destroying it cancels a
    running export promptly, waits for its thread, and calls no completion any more,
    so that it must go before the browser whose completions it holds, and before the
    processor it reads.
*/
class RecordingExporter : private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (juce::var)>;

    /** shownDocument names the document shown now (the empty text for none that the
        native functions serve).
    */
    RecordingExporter (WebViewPluginAudioProcessor& processor, std::function<juce::String()> shownDocument);
    ~RecordingExporter() override;

    /** Calls `completion` later, on the message thread, with the answer of an export
        that starts now or is running already.
    */
    void requestExport (Completion completion);

private:
    struct Request
    {
        Completion completion;
        juce::String document;
        juce::var answer;
    };

    class Worker;

    void handleAsyncUpdate() override;
    void exportFinished (juce::String answer);

    WebViewPluginAudioProcessor& processor;
    const std::function<juce::String()> shownDocument;
    const juce::SharedResourcePointer<EncoderThreads> encoderThreads;

    // Message thread only.
    std::vector<Request> waiting;      // for the export that runs
    std::deque<Request> answering;     // answered, one a message
    bool isExporting = false;

    // Handed from the worker to the message thread.
    std::mutex resultMutex;
    juce::String result;
    bool hasResult = false;

    std::atomic<bool> cancelled { false };
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (RecordingExporter)
};

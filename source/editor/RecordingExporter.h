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

    Answers go only to the page that asked: a request made before the page began to
    change and still waiting when the next page has loaded is never answered, and
    nothing is answered while `mayAnswer` says no (the page shown is not one the
    native functions serve). Answers that are dropped are never sent.

    Owned by the editor and used on the message thread only. Destroying it cancels a
    running export promptly, waits for its thread, and calls no completion any more,
    so that it must go before the browser whose completions it holds, and before the
    processor it reads.
*/
class RecordingExporter : private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (juce::var)>;

    RecordingExporter (WebViewPluginAudioProcessor& processor, std::function<bool()> mayAnswer);
    ~RecordingExporter() override;

    /** Calls `completion` later, on the message thread, with the answer of an export
        that starts now or is running already.
    */
    void requestExport (Completion completion);

    /** A navigation starts. The first since the last page loaded marks the requests
        made until now as the current page's.
    */
    void navigationStarting();

    /** A page has loaded: the requests marked as the previous page's are dropped. */
    void pageLoaded();

private:
    struct Request
    {
        Completion completion;
        bool isFromEarlierPage = false;
        juce::var answer;
    };

    class Worker;

    void handleAsyncUpdate() override;
    void exportFinished (juce::String answer);

    WebViewPluginAudioProcessor& processor;
    const std::function<bool()> mayAnswer;
    const juce::SharedResourcePointer<EncoderThreads> encoderThreads;

    // Message thread only.
    std::vector<Request> waiting;      // for the export that runs
    std::deque<Request> answering;     // answered, one a message
    bool isExporting = false, navigatedSinceLoad = false;

    // Handed from the worker to the message thread.
    std::mutex resultMutex;
    juce::String result;
    bool hasResult = false;

    std::atomic<bool> cancelled { false };
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (RecordingExporter)
};

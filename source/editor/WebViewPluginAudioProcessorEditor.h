#pragma once

#include <processor/WebViewPluginAudioProcessor.h>

#include "PageTrust.h"
#include "RecordingExporter.h"
#include "SinglePageBrowser.h"

//==============================================================================
/**
    The plug-in window: a fixed-size editor whose whole area is the browser that
    shows the vendor's web client. The page drives the plug-in through fifteen
    native functions, each answered with one text.

    The native functions serve the web client only: its own top-level document,
    from its first script line to its last, whatever frames it holds or files it
    saves. A call from any other document - a page of another origin, any frame, a
    frame of the web client inside a foreign page - does nothing; it is answered
    with the empty text while the page shown is not the web client's, and not at
    all while it is, so that no frame settles the web client's calls. Pages of the
    browser's resource root count as the web client's. PageTrust tells the calls
    apart; the navigations do not matter.
*/
class WebViewPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                          public juce::FileDragAndDropTarget,
                                          public juce::DragAndDropContainer
{
public:
    explicit WebViewPluginAudioProcessorEditor (WebViewPluginAudioProcessor& processor);
    ~WebViewPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** True when one of the paths ends with ".wav", in any letter case. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** The browser's resource root: "/" and "/index.html" give the fallback page. */
    std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);

    /** The browser, for the window's owner and for tests. */
    SinglePageBrowser& getBrowser() noexcept    { return pageBrowser; }

    using Arguments = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    static void handleSayHello (const Arguments& args, Completion completion);
    static void handleDeviceId (const Arguments& args, Completion completion);
    static void handleVersion (const Arguments& args, Completion completion);
    void handleOpenWebsite (const Arguments& args, Completion completion);
    void handleStartRecording (const Arguments& args, Completion completion);
    void handleStopRecording (const Arguments& args, Completion completion);
    void handleIsRecording (const Arguments& args, Completion completion);
    void handleClearRecording (const Arguments& args, Completion completion);
    void handleHasAudioInput (const Arguments& args, Completion completion);
    void handleGetRecordingLevel (const Arguments& args, Completion completion);
    void handleGetRecordingLength (const Arguments& args, Completion completion);
    static void handleIsStandalone (const Arguments& args, Completion completion);
    static void handleOpenAudioSettings (const Arguments& args, Completion completion);

private:
    juce::WebBrowserComponent::Options makeBrowserOptions();
    juce::WebBrowserComponent::NativeFunction guarded (juce::WebBrowserComponent::NativeFunction function) const;

    WebViewPluginAudioProcessor& audioProcessor;
    PageTrust pageTrust;            // before the browser, whose functions use it
    SinglePageBrowser pageBrowser;
    RecordingExporter recordingExporter { audioProcessor, [this] { return pageTrust.getShownDocument(); } };   // ends before the browser whose completions it holds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewPluginAudioProcessorEditor)
};

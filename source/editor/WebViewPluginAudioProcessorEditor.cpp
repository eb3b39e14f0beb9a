/*
 * Hosts the web client in a browser that fills the editor, and answers the page's native calls.
 * The constructor loads webClientUrl. makeBrowserOptions registers each native function through
 * guarded, which hands it to pageTrust; pageTrust is built from the origins of the web client and
 * of the resource provider root. Every handler except getRecordedAudio acts on the processor or on
 * StandaloneHost and answers at once with a short text. getRecordedAudio is passed to the
 * RecordingExporter, which answers later. Resources the browser asks for are served by
 * provideFallbackResource.
 */
#include "WebViewPluginAudioProcessorEditor.h"

#include "ArgumentText.h"
#include "FallbackPage.h"
#include "MidiDragOut.h"
#include "PageOrigin.h"
#include "StandaloneHost.h"
#include "WebClientUrl.h"
#include "WebsiteAddress.h"

// makeBrowserOptions uses pageTrust, so pageTrust has to exist before pageBrowser is built from
// those options.
WebViewPluginAudioProcessorEditor::WebViewPluginAudioProcessorEditor (WebViewPluginAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      pageTrust ({ PageOrigin::of (webClientUrl).toString(),
                   PageOrigin::of (juce::WebBrowserComponent::getResourceProviderRoot()).toString() }),
      pageBrowser (makeBrowserOptions())
{
    addAndMakeVisible (pageBrowser);
    // The resource provider registered in makeBrowserOptions answers for this same address's
    // origin.
    pageBrowser.goToURL (webClientUrl);
    setSize (VORLUNE_EDITOR_WIDTH, VORLUNE_EDITOR_HEIGHT);

    // Has an effect only in the standalone application, where it lets the device's input reach the
    // processor.
    StandaloneHost::unmuteInput();
}

WebViewPluginAudioProcessorEditor::~WebViewPluginAudioProcessorEditor() = default;

juce::WebBrowserComponent::Options WebViewPluginAudioProcessorEditor::makeBrowserOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    // WebView2 is given the system temp folder for its user data.
    const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    return pageTrust.addTo (Options()
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2().withUserDataFolder (tempFolder))
        .withNativeIntegrationEnabled()
        .withNativeFunction ("sayHello", guarded (&handleSayHello))
        .withNativeFunction ("deviceId", guarded (&handleDeviceId))
        .withNativeFunction ("version", guarded (&handleVersion))
        .withNativeFunction ("dragMidi", guarded ([this] (const Arguments& args, Completion completion)
                                                  {
                                                      // Both arguments are read as text; the page gets
                                                      // "ok" once dragMidiToHost returns.
                                                      dragMidiToHost (argumentText (args[0]), argumentText (args[1]), this);
                                                      completion (juce::String ("ok"));
                                                  }))
        .withNativeFunction ("openWebsite", guarded ([this] (auto& a, auto c) { handleOpenWebsite (a, std::move (c)); }))
        .withNativeFunction ("startRecording", guarded ([this] (auto& a, auto c) { handleStartRecording (a, std::move (c)); }))
        .withNativeFunction ("stopRecording", guarded ([this] (auto& a, auto c) { handleStopRecording (a, std::move (c)); }))
        .withNativeFunction ("isRecording", guarded ([this] (auto& a, auto c) { handleIsRecording (a, std::move (c)); }))
        .withNativeFunction ("clearRecording", guarded ([this] (auto& a, auto c) { handleClearRecording (a, std::move (c)); }))
        .withNativeFunction ("hasAudioInput", guarded ([this] (auto& a, auto c) { handleHasAudioInput (a, std::move (c)); }))
        .withNativeFunction ("getRecordingLevel", guarded ([this] (auto& a, auto c) { handleGetRecordingLevel (a, std::move (c)); }))
        .withNativeFunction ("getRecordingLength", guarded ([this] (auto& a, auto c) { handleGetRecordingLength (a, std::move (c)); }))
        .withNativeFunction ("getRecordedAudio", guarded ([this] (const Arguments&, Completion completion)
                                                          {
                                                              // The exporter holds the completion and calls it
                                                              // later on the message thread, but only while the
                                                              // same document is shown.
                                                              recordingExporter.requestExport (std::move (completion));
                                                          }))
        .withNativeFunction ("isStandalone", guarded (&handleIsStandalone))
        .withNativeFunction ("openAudioSettings", guarded (&handleOpenAudioSettings))
        .withResourceProvider ([this] (const juce::String& path) { return provideResource (path); },
                               juce::URL (webClientUrl).getOrigin()));
}

//==============================================================================
juce::WebBrowserComponent::NativeFunction WebViewPluginAudioProcessorEditor::guarded (juce::WebBrowserComponent::NativeFunction function) const
{
    // Every native function registered in makeBrowserOptions is wrapped here by pageTrust.guard,
    // with the two origins given in the constructor.
    return pageTrust.guard (std::move (function));
}

//==============================================================================
void WebViewPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void WebViewPluginAudioProcessorEditor::resized()
{
    pageBrowser.setBounds (getLocalBounds());
}

bool WebViewPluginAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // True as soon as any one file ends in .wav in any case, e.g. "Take.WAV"; the other files in
    // the same drag do not matter.
    for (auto& file : files)
        if (file.endsWithIgnoreCase (".wav"))
            return true;

    return false;
}

void WebViewPluginAudioProcessorEditor::filesDropped (const juce::StringArray&, int, int)
{
}

std::optional<juce::WebBrowserComponent::Resource> WebViewPluginAudioProcessorEditor::provideResource (const juce::String& path)
{
    // Every path the browser asks the resource provider for goes to the fallback provider.
    return provideFallbackResource (path);
}

//==============================================================================
void WebViewPluginAudioProcessorEditor::handleSayHello (const Arguments& args, Completion completion)
{
    completion ("Hello " + argumentText (args[0]));
}

void WebViewPluginAudioProcessorEditor::handleDeviceId (const Arguments&, Completion completion)
{
    completion (juce::SystemStats::getUniqueDeviceID());
}

void WebViewPluginAudioProcessorEditor::handleVersion (const Arguments&, Completion completion)
{
    completion (juce::String (VORLUNE_VERSION));
}

void WebViewPluginAudioProcessorEditor::handleOpenWebsite (const Arguments& args, Completion completion)
{
    const auto address = makeLaunchableWebAddress (argumentText (args[0]));

    // Launched as it stands: parsing it again would re-encode its query and fragment.
    if (address.isNotEmpty())
        juce::URL::createWithoutParsing (address).launchInDefaultBrowser();

    // The page gets "ok" even when the address was refused and nothing was launched.
    completion (juce::String ("ok"));
}

void WebViewPluginAudioProcessorEditor::handleStartRecording (const Arguments&, Completion completion)
{
    audioProcessor.startRecording();
    completion (juce::String ("recording_started"));
}

void WebViewPluginAudioProcessorEditor::handleStopRecording (const Arguments&, Completion completion)
{
    audioProcessor.stopRecording();
    completion (juce::String ("recording_stopped"));
}

void WebViewPluginAudioProcessorEditor::handleIsRecording (const Arguments&, Completion completion)
{
    completion (juce::String (audioProcessor.isRecording.load() ? "true" : "false"));
}

void WebViewPluginAudioProcessorEditor::handleClearRecording (const Arguments&, Completion completion)
{
    audioProcessor.clearRecording();
    completion (juce::String ("recording_cleared"));
}

void WebViewPluginAudioProcessorEditor::handleHasAudioInput (const Arguments&, Completion completion)
{
    // Outside the standalone application the answer is always "true"; inside it, "true" only when
    // the holder's current device names at least one input channel.
    const auto hasInput = ! StandaloneHost::isStandalone() || StandaloneHost::currentDeviceHasInputs();
    completion (juce::String (hasInput ? "true" : "false"));
}

void WebViewPluginAudioProcessorEditor::handleGetRecordingLevel (const Arguments&, Completion completion)
{
    // Three decimals and no exponent: a level of 0.25 is sent as "0.250".
    completion (juce::String ((double) audioProcessor.recordingLevel.load(), 3, false));
}

void WebViewPluginAudioProcessorEditor::handleGetRecordingLength (const Arguments&, Completion completion)
{
    // Two decimals: a take of 3.5 seconds is sent as "3.50".
    completion (juce::String (audioProcessor.getRecordingLengthSeconds(), 2, false));
}

void WebViewPluginAudioProcessorEditor::handleIsStandalone (const Arguments&, Completion completion)
{
    completion (juce::String (StandaloneHost::isStandalone() ? "true" : "false"));
}

void WebViewPluginAudioProcessorEditor::handleOpenAudioSettings (const Arguments&, Completion completion)
{
    // There are three answers: not the standalone application, the dialog opened, or the
    // standalone application without a plug-in holder.
    if (! StandaloneHost::isStandalone())
        completion (juce::String ("error_not_standalone"));
    else if (StandaloneHost::showAudioSettings())
        completion (juce::String ("audio_settings_opened"));
    else
        completion (juce::String ("error_no_plugin_holder"));
}

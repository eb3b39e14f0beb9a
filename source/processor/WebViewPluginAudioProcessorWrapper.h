#pragma once

#include "WebViewPluginAudioProcessor.h"

//==============================================================================
/**
    The processor as the framework's clients create it: the recorder plus its
    editor, the web page window.
*/
class WebViewPluginAudioProcessorWrapper : public WebViewPluginAudioProcessor
{
public:
    /** A new editor bound to this processor; the caller owns it. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
};

#include "WebViewPluginAudioProcessorWrapper.h"

#include <editor/WebViewPluginAudioProcessorEditor.h>

juce::AudioProcessorEditor* WebViewPluginAudioProcessorWrapper::createEditor()
{
    return new WebViewPluginAudioProcessorEditor (*this);
}

bool WebViewPluginAudioProcessorWrapper::hasEditor() const
{
    return true;
}

//==============================================================================
// The one creation entry that every client of the framework calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WebViewPluginAudioProcessorWrapper();
}

#include "StandaloneHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The holder class is the framework's, compiled into the standalone application;
// its header is made for that client alone.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace StandaloneHost
{

bool isStandalone()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

bool currentDeviceHasInputs()
{
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        if (auto* device = holder->deviceManager.getCurrentAudioDevice())
            return ! device->getInputChannelNames().isEmpty();

    return false;
}

bool showAudioSettings()
{
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
    {
        holder->showAudioSettingsDialog();
        return true;
    }

    return false;
}

void unmuteInput()
{
    if (! isStandalone())
        return;

    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        holder->getMuteInputValue().setValue (false);
}

} // namespace StandaloneHost

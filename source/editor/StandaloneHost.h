#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    What the editor asks of the standalone application's plug-in holder. Every
    call looks for the holder anew; in the plug-in there is none.
*/
namespace StandaloneHost
{
    /** True when this process is the standalone application. */
    bool isStandalone();

    /** The holder exists, has a current audio device, and that device names at
        least one input channel.
    */
    bool currentDeviceHasInputs();

    /** Opens the holder's audio settings dialog; false when there is no holder. */
    bool showAudioSettings();

    /** Lets the device's input reach the processor; does nothing without a holder. */
    void unmuteInput();
}

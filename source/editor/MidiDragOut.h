#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Writes the MIDI file that the page hands over to the system's temporary folder
    and offers it to the user as a copy-only external file drag.

    dataAddress is the file's bytes in standard base64, optionally behind the prefix
    "data:audio/midi;base64," (removed wherever it stands). Only the last path
    component of fileName is used; an empty name, "." or "..", a folder, or a
    symbolic link at that name give no file and no drag. The file is written as a new
    file and then put at that name, so that no link there, hard or symbolic, is
    followed; it is complete and closed before the drag starts.
*/
void dragMidiToHost (const juce::String& dataAddress, const juce::String& fileName,
                     juce::Component* sourceComponent);

/** The text with every occurrence of "data:audio/midi;base64," removed, matched
    case-sensitively from the start, the search going on after each one removed.
*/
juce::String withoutMidiDataPrefix (const juce::String& dataAddress);

/** The last path component of a name: the text after its last "\\", "/" or ":". */
juce::String lastPathComponent (const juce::String& name);

namespace MidiDragOutSeams
{
    /** Starts the external drag; the framework's copy-only file drag unless a test replaces it. */
    extern std::function<void (const juce::StringArray& files, bool canMoveFiles, juce::Component* source)> startDrag;

    /** Shows the asynchronous error box; the framework's native box unless a test replaces it. */
    extern std::function<void (const juce::String& title, const juce::String& message)> showError;
}

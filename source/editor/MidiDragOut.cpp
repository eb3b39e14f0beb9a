#include "MidiDragOut.h"

namespace MidiDragOutSeams
{
    std::function<void (const juce::StringArray&, bool, juce::Component*)> startDrag =
        [] (const juce::StringArray& files, bool canMoveFiles, juce::Component* source)
        {
            juce::DragAndDropContainer::performExternalDragDropOfFiles (files, canMoveFiles, source);
        };

    std::function<void (const juce::String&, const juce::String&)> showError =
        [] (const juce::String& title, const juce::String& message)
        {
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message);
        };
}

juce::String lastPathComponent (const juce::String& name)
{
    const auto separator = name.lastIndexOfAnyOf ("\\/:");
    return separator >= 0 ? name.substring (separator + 1) : name;
}

void dragMidiToHost (const juce::String& dataAddress, const juce::String& fileName,
                     juce::Component* sourceComponent)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (! folder.isDirectory() && folder.createDirectory().failed())
        MidiDragOutSeams::showError ("Error", "Temporary directory for midi file failed.");

    const auto name = lastPathComponent (fileName);

    // An empty TMPDIR names no folder at all: the name would land in the root folder.
    if (name.isEmpty() || name == "." || name == ".." || folder.getFullPathName().isEmpty())
        return;

    // Joined by hand: getChildFile() takes a name that starts with "~" for a path in a
    // home folder, so "~a.mid" would land outside the temporary folder.
    const juce::File target (juce::File::addTrailingSeparator (folder.getFullPathName()) + name);

    // A folder is no target; neither is a symbolic link, which the write would follow
    // to wherever it points.
    if (target.isDirectory() || target.isSymbolicLink())
        return;

    {
        juce::FileOutputStream stream (target, 16384);
        stream.setPosition (0);
        stream.truncate();

        juce::Base64::convertFromBase64 (stream, dataAddress.replace ("data:audio/midi;base64,", ""));
    }

    MidiDragOutSeams::startDrag (juce::StringArray (target.getFullPathName()), false, sourceComponent);
}

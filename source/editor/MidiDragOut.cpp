#include "MidiDragOut.h"

#include "FileReplacement.h"

#include <string>
#include <string_view>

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

juce::String withoutMidiDataPrefix (const juce::String& dataAddress)
{
    // On the UTF-8 bytes: the prefix is ASCII, so it can only match whole characters.
    // One pass, each occurrence removed as it is found and the search going on after
    // it, which is what replacing it with nothing does; juce::String::replace would
    // copy the whole text again for every occurrence.
    static constexpr std::string_view prefix { "data:audio/midi;base64," };
    const std::string_view text { dataAddress.toRawUTF8(), dataAddress.getNumBytesAsUTF8() };

    auto found = text.find (prefix);

    if (found == std::string_view::npos)
        return dataAddress;

    std::string kept;
    kept.reserve (text.size());

    for (size_t from = 0;; found = text.find (prefix, from))
    {
        kept.append (text.substr (from, found - from));

        if (found == std::string_view::npos)
            break;

        from = found + prefix.size();
    }

    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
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

    // A folder is no target; neither is a symbolic link found at the name.
    if (target.isDirectory() || target.isSymbolicLink())
        return;

    {
        // Whatever stands at the name by the time the file is put there, a link swapped
        // in meanwhile or a hard link to a file elsewhere, is replaced, never written
        // through.
        FileReplacement replacement (target);
        juce::Base64::convertFromBase64 (replacement.getStream(), withoutMidiDataPrefix (dataAddress));
        replacement.replaceTarget();
    }

    MidiDragOutSeams::startDrag (juce::StringArray (target.getFullPathName()), false, sourceComponent);
}

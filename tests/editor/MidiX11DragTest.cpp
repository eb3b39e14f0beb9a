#include <editor/MidiDragOut.h>
#include <support/X11Client.h>
#include <support/X11DropTarget.h>
#include <support/XvfbServer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace vorlune::test;

namespace
{

// A complete format-0 MIDI file with one note, as the page hands it over.
const juce::String midiDataAddress = "data:audio/midi;base64,TVRoZAAAAAYAAAABAGBNVHJrAAAADACQPEBggDxAAP8vAA==";

/** Runs a command line tool to its end; its standard output, or nothing if it failed. */
std::optional<juce::String> runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return std::nullopt;

    auto output = process.readAllProcessOutput();

    if (process.waitForProcessToFinish (30000) && process.getExitCode() == 0)
        return output;

    return std::nullopt;
}

/** An environment variable set for the life of this object, then put back as it was. */
class ScopedEnvironmentValue
{
public:
    ScopedEnvironmentValue (const char* nameToSet, const std::string& value)
        : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        ::setenv (name, value.c_str(), 1);
    }

    ~ScopedEnvironmentValue()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentValue)
};

/** A fresh folder of its own, removed with everything in it when this object goes. */
struct ScratchFolder
{
    ScratchFolder()
    {
        auto pattern = fs::temp_directory_path().string() + "/vorlune-x11-drag-XXXXXX";

        if (::mkdtemp (pattern.data()) != nullptr)
            path = fs::canonical (pattern); // as the framework reads the temporary folder back
    }

    ~ScratchFolder()
    {
        std::error_code error;

        if (! path.empty())
            fs::remove_all (path, error);
    }

    fs::path path;

    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};

} // namespace

/** The real drag on a real (virtual) X server. The seam stays the framework's call, only
    wrapped so that the test sees what it was handed. xdotool plays the user: it presses
    on the editor's window, moves onto the window of another application and lets go
    there; that application has to receive the file through the X drag protocol.
*/
TEST (MidiX11Drag, DropsTheFileOnAnotherApplication)
{
    ScratchFolder scratch;
    ASSERT_FALSE (scratch.path.empty());
    const auto tempFolder = scratch.path / "tmp";
    fs::create_directory (tempFolder);
    const ScopedEnvironmentValue temporaryFolderSetting ("TMPDIR", tempFolder.string());

    XvfbServer server;
    ASSERT_TRUE (server.isRunning()) << "no Xvfb could be started";
    const ScopedEnvironmentValue display ("DISPLAY", server.getDisplayName());

    XErrorsIgnored xErrorsIgnored;
    ASSERT_TRUE (xErrorsIgnored.isInstalled());
    const juce::ScopeGuard closesDisplayConnectionBeforeTheServerStops { [] { closeDisplayConnection(); } };

    struct Drag
    {
        juce::StringArray files;
        bool canMoveFiles = true;
        juce::Component* source = nullptr;
        bool result = false;
    };

    std::vector<Drag> drags;
    const auto realStartDrag = MidiDragOutSeams::startDrag;
    const juce::ScopeGuard putsTheSeamBack { [&] { MidiDragOutSeams::startDrag = realStartDrag; } };

    MidiDragOutSeams::startDrag = [&] (const juce::StringArray& files, bool canMoveFiles, juce::Component* from)
    {
        drags.push_back ({ files, canMoveFiles, from,
                           juce::DragAndDropContainer::performExternalDragDropOfFiles (files, canMoveFiles, from) });
    };

    // The other application.
    const auto dropResult = scratch.path / "dropped.txt";
    juce::ChildProcess dropTarget;
    ASSERT_TRUE (dropTarget.start (juce::StringArray { VORLUNE_X11_DROP_TARGET, dropResult.string() }, 0));
    const juce::ScopeGuard endsTheDropTarget { [&] { if (dropTarget.isRunning()) dropTarget.kill(); } };

    // Without a window manager, windows sit exactly where they are put.
    juce::Component editorWindow;
    editorWindow.setBounds (50, 50, 200, 150);
    editorWindow.addToDesktop (0);
    editorWindow.setVisible (true);

    ASSERT_TRUE (dispatchMessagesUntil ([&]
    {
        return runTool ({ "xdotool", "search", "--onlyvisible", "--name", juce::String ("^") + dropTargetTitle + "$" }).has_value()
                 || ! dropTarget.isRunning();
    }));
    ASSERT_TRUE (dropTarget.isRunning());

    // The drag starts while the button is held on the editor, as it does from the page.
    ASSERT_TRUE (runTool ({ "xdotool", "mousemove", "150", "125", "mousedown", "1" }));
    dispatchMessagesFor (200);

    dragMidiToHost (midiDataAddress, "song.mid", &editorWindow);

    ASSERT_EQ (drags.size(), 1u);
    const auto expectedPath = juce::String ((tempFolder / "song.mid").string());
    EXPECT_EQ (drags[0].files.joinIntoString ("\n"), expectedPath);
    EXPECT_FALSE (drags[0].canMoveFiles);
    EXPECT_EQ (drags[0].source, &editorWindow);
    EXPECT_TRUE (drags[0].result);

    // The first move enters the other window; the later ones carry the positions that
    // it answers with its acceptance, which the drop needs.
    const auto targetX = dropTargetBounds[0] + 100, targetY = dropTargetBounds[1] + 100;

    for (auto x : { targetX, targetX + 20, targetX + 40 })
    {
        ASSERT_TRUE (runTool ({ "xdotool", "mousemove", juce::String (x), juce::String (targetY) }));
        dispatchMessagesFor (200);
    }

    ASSERT_TRUE (runTool ({ "xdotool", "mouseup", "1" }));

    EXPECT_TRUE (dispatchMessagesUntil ([&] { return ! dropTarget.isRunning(); })) << "the other application took no drop";
    EXPECT_EQ (dropTarget.getExitCode(), 0u);
    EXPECT_EQ (juce::File (dropResult.string()).loadFileAsString(), expectedPath);

    editorWindow.removeFromDesktop();
}

/*
 * Runs as a separate X client that shows one window and waits for a single file drop. main checks
 * for one argument (exit 2 otherwise) and a set DISPLAY (exit 1 otherwise), then starts the
 * framework for takeOneDrop. takeOneDrop pumps messages for up to 60 seconds until filesDropped
 * has counted a drop. It then writes the dropped paths, one per line, to the result file and
 * returns 0, or returns 1 when no drop came.
 */
#include "X11Client.h"
#include "X11DropTarget.h"

#include <fstream>
#include <iostream>

namespace
{

/** A window of its own that takes file drops. */
struct DropTargetWindow : public juce::Component,
                          public juce::FileDragAndDropTarget
{
    bool isInterestedInFileDrag (const juce::StringArray&) override  { return true; }

    void filesDropped (const juce::StringArray& files, int, int) override
    {
        droppedFiles = files;
        ++drops;
    }

    juce::StringArray droppedFiles;
    int drops = 0;
};

int takeOneDrop (const char* resultFile)
{
    using namespace vorlune::test;

    XErrorsIgnored xErrorsIgnored;
    const juce::ScopeGuard closesDisplayConnectionAtTheEnd { [] { closeDisplayConnection(); } };

    // Declared after the guard, so the window is destroyed before closeDisplayConnection runs, and
    // the handler is restored last.
    DropTargetWindow window;
    window.setName (dropTargetTitle);
    window.setBounds (dropTargetBounds[0], dropTargetBounds[1], dropTargetBounds[2], dropTargetBounds[3]);
    window.addToDesktop (0);
    window.setVisible (true);

    const auto dropped = dispatchMessagesUntil ([&] { return window.drops > 0; }, 60000);
    window.removeFromDesktop();

    if (! dropped)
    {
        std::cerr << "vorlune_x11_drop_target: no drop came" << std::endl;
        return 1;
    }

    std::ofstream (resultFile, std::ios::binary) << window.droppedFiles.joinIntoString ("\n");
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vorlune_x11_drop_target RESULT-FILE" << std::endl;
        return 2;
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::cerr << "vorlune_x11_drop_target: DISPLAY is not set" << std::endl;
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    return takeOneDrop (argv[1]);
}

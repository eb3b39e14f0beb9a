#pragma once

/** The drop target program (X11DropTarget.cpp): another X client that shows one window
    taking file drops, for tests of a real drag between applications.

    Usage: vorlune_x11_drop_target RESULT-FILE

    It opens its window titled dropTargetTitle at dropTargetBounds on the display named by
    DISPLAY, writes the files of the first drop it takes to RESULT-FILE, one a line, and
    ends with 0. With no drop within a minute, or no display, it ends with 1.

    It has to be another X client: while a drag holds the pointer, X reports the pointer
    over a window of the dragging client to that window itself, and the drag never sees it.
*/
namespace vorlune::test
{
    inline constexpr const char* dropTargetTitle = "Vorlune drop target";

    /** Where the window sits (x, y, width, height): without a window manager, exactly there. */
    inline constexpr int dropTargetBounds[] = { 500, 300, 300, 200 };
}

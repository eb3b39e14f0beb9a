#pragma once

#include <juce_core/juce_core.h>

/** The text of an argument that the page passed to a native function.

    A string gives its text; a number or a flag the framework's text form of it
    ("1" and "0" for true and false); nothing (a missing argument, null or
    undefined) the empty text. An object or a list gives its compact JSON text,
    as the page's own JSON.stringify would write it ({"a":1}, [1,[2]]), never the
    framework's description of it, which holds a memory address.
*/
juce::String argumentText (const juce::var& value);

#pragma once

#include <juce_core/juce_core.h>

/** The page's text as an address that is safe to hand to the system's opener:
    an absolute http or https address with a host, re-serialised so that every
    character outside the address syntax, and every character a shell expands
    inside double quotes ($, the backquote, ", \), is percent-encoded.
    Anything else gives the empty string: nothing to launch.
*/
juce::String makeLaunchableWebAddress (const juce::String& text);

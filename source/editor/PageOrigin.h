#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The origin of a web address: scheme, host and port, parsed the way a browser
    does (user information dropped, host in lower case, default ports filled in).
    Two addresses share an origin only when all three agree.

    A "blob:" address has the origin of the http or https address behind "blob:";
    any other blob, and an address without a host (about:, data:), has none.
*/
struct PageOrigin
{
    juce::String scheme, host;
    int port = -1;

    /** The origin of an absolute address, or an invalid origin when it has none. */
    static PageOrigin of (const juce::String& address);

    bool isValid() const noexcept    { return scheme.isNotEmpty() && host.isNotEmpty(); }

    /** The origin as a browser writes it: "scheme://host", then ":port" unless the
        port is the scheme's default. The empty text for an invalid origin.
    */
    juce::String toString() const;

    bool operator== (const PageOrigin& other) const noexcept;
    bool operator!= (const PageOrigin& other) const noexcept    { return ! operator== (other); }
};

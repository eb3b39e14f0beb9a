/*
 * Turns a web address into its origin (lower-case scheme, lower-case host and port), then writes
 * origins out and compares them. PageOrigin::of strips one "blob:" prefix and only accepts http or
 * https behind it. originOfHierarchical checks the scheme, cuts out the authority, drops user
 * information, splits host from port and fills in the scheme's default port. Any failure returns
 * an empty origin, which isValid rejects.
 */
#include "PageOrigin.h"

// Other schemes get -1, so toString always writes any port they carry.
static int defaultPortFor (const juce::String& scheme)
{
    if (scheme == "http" || scheme == "ws")   return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return -1;
}

// The origin of an address of the form scheme://authority/...
static PageOrigin originOfHierarchical (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    // No "://" at all, or "://" at the very start, gives no origin.
    if (schemeEnd <= 0)
        return {};

    PageOrigin origin;
    origin.scheme = address.substring (0, schemeEnd).toLowerCase();

    if (! origin.scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789+-.")
         || ! juce::CharacterFunctions::isLetter (origin.scheme[0]))
        return {};

    // The authority ends at the first "/", "?" or "#"; user information before
    // its last "@" is no part of the origin. Browsers read "\" as "/" too.
    auto authority = address.substring (schemeEnd + 3);
    const auto end = authority.indexOfAnyOf ("/?#\\");

    if (end >= 0)
        authority = authority.substring (0, end);

    // Only the text after the last "@" is kept, so "u:p@host:8080" becomes "host:8080".
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String portText;

    // An IPv6 host keeps its brackets: "[::1]:8080" gives host "[::1]" and port text ":8080".
    if (authority.startsWith ("["))
    {
        const auto close = authority.indexOfChar (']');

        if (close < 0)
            return {};

        origin.host = authority.substring (0, close + 1);
        portText = authority.substring (close + 1);
    }
    else
    {
        const auto colon = authority.indexOfChar (':');
        origin.host = colon >= 0 ? authority.substring (0, colon) : authority;
        portText = colon >= 0 ? authority.substring (colon) : juce::String();
    }

    origin.host = origin.host.toLowerCase();

    if (origin.host.isEmpty())
        return {};

    if (portText.isEmpty() || portText == ":")
    {
        origin.port = defaultPortFor (origin.scheme);
    }
    else
    {
        // Six characters at most bounds getIntValue: ":99999" passes here and fails the range
        // check below.
        if (! portText.startsWith (":") || ! portText.substring (1).containsOnly ("0123456789")
             || portText.length() > 6)
            return {};

        origin.port = portText.substring (1).getIntValue();

        if (origin.port > 65535)
            return {};
    }

    return origin;
}

PageOrigin PageOrigin::of (const juce::String& address)
{
    if (! address.startsWithIgnoreCase ("blob:"))
        return originOfHierarchical (address);

    // Only once: the address behind "blob:" is itself no blob.
    auto inner = originOfHierarchical (address.substring (5));

    if (inner.scheme != "http" && inner.scheme != "https")
        return {};

    return inner;
}

juce::String PageOrigin::toString() const
{
    if (! isValid())
        return {};

    auto text = scheme + "://" + host;

    if (port >= 0 && port != defaultPortFor (scheme))
        text << ":" << port;

    return text;
}

bool PageOrigin::operator== (const PageOrigin& other) const noexcept
{
    // An invalid origin equals nothing, not even itself.
    return isValid() && scheme == other.scheme && host == other.host && port == other.port;
}
